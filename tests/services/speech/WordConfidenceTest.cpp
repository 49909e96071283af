// The mapping from the decoder's evidence to the probability that a word is right.
#include "services/speech/WordConfidence.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace duzuruz {
namespace {

std::string describe(const WordEvidence& e) {
    std::ostringstream s;
    s << "posterior " << e.posterior << ", acoustic/frame " << e.acousticPerFrame << ", order "
      << e.ngramOrder << ", agreement " << e.agreement << ", frames " << e.frames << ", taught " << e.taught
      << ", dictation " << e.dictation;
    return s.str();
}

// Words as the decoder reports them, from a confident long word to a short guess in a doubtful dictation, and
// values no real decoder gives.
const WordEvidence kWords[] = {
    {0.9, -3.5, 3, 1.0, 40, false, 2.0, 10}, {0.5, -5.0, 1, 0.4, 8, false, -1.0, 1},
    {0.2, -7.0, 2, 0.0, 3, true, 0.0, 4},    {0.99, -2.0, 1, 1.0, 120, true, 6.0, 14},
    {0.6, -30.0, 0, 0.5, 1, false, -9.2, 0}, {0.7, 5.0, 9, 2.0, 100000, false, 9.2, 300},
};

TEST(WordConfidence, RisesWithThePosteriorAndStaysAProbability) {
    for (WordEvidence e : kWords) {
        double previous = -1;
        for (int step = 0; step <= 100; ++step) {
            e.posterior = step / 100.0;
            SCOPED_TRACE(describe(e));
            const double p = probabilityCorrect(e);
            ASSERT_TRUE(std::isfinite(p));
            EXPECT_GE(p, 0.0);
            EXPECT_LE(p, 1.0);
            EXPECT_GE(p, previous) << "not monotone in the posterior";
            previous = p;
        }
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    for (const WordEvidence& odd :
         {WordEvidence{nan, -3, 2, 1, 10, false, 0}, WordEvidence{0.5, nan, 2, 1, 10, false, nan},
          WordEvidence{0.5, -infinity, 2, 1, 10, false, infinity}}) {
        SCOPED_TRACE(describe(odd));
        const double p = probabilityCorrect(odd);
        EXPECT_TRUE(p >= 0.0 && p <= 1.0) << p;
    }
}

TEST(WordConfidence, MoreSupportMeansMoreLikelyRight) {
    for (const WordEvidence& base : kWords) {
        SCOPED_TRACE(describe(base));
        WordEvidence agreed = base, doubted = base;
        agreed.agreement = 1.0;
        doubted.agreement = 0.25;
        EXPECT_GE(probabilityCorrect(agreed), probabilityCorrect(doubted)) << "n-best agreement";
        WordEvidence sure = base, unsure = base;
        sure.dictation = 3.0;
        unsure.dictation = -1.0;
        EXPECT_GE(probabilityCorrect(sure), probabilityCorrect(unsure)) << "the dictation as a whole";
    }
}

TEST(WordConfidence, ATaughtWordIsNotDoubtedForBeingRare) {
    // The language model knows a taught word as a unigram at best; the word is judged as if it had context.
    for (WordEvidence e : kWords) {
        SCOPED_TRACE(describe(e));
        e.taught = true;
        e.ngramOrder = 1;
        const double taught = probabilityCorrect(e);
        e.taught = false;
        e.ngramOrder = 3;
        EXPECT_DOUBLE_EQ(taught, probabilityCorrect(e));
        e.ngramOrder = 1;
        EXPECT_GE(taught, probabilityCorrect(e));
    }
}

TEST(WordConfidence, ADictationsSurenessIsItsMeanLogOdds) {
    EXPECT_EQ(meanLogitPosterior({}), 0.0);
    EXPECT_NEAR(meanLogitPosterior({0.5}), 0.0, 1e-12);
    EXPECT_NEAR(meanLogitPosterior({0.9, 0.1}), 0.0, 1e-12);
    EXPECT_NEAR(meanLogitPosterior({0.9}), std::log(9.0), 1e-12);
    // Certain words count as very sure, not as infinitely sure.
    const double certain = meanLogitPosterior({1.0, 0.0, 1.0});
    EXPECT_TRUE(std::isfinite(certain));
    EXPECT_GT(certain, 0.0);
}

}  // namespace
}  // namespace duzuruz
