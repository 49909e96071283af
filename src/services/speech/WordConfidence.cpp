#include "services/speech/WordConfidence.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace duzuruz {

namespace {

// Coefficients of the logistic model, fitted on 4,801 recognised words of both development sets (LibriVox and
// data/speech-dev, each clean, with white noise at 20 and 10 dB SNR, and 20 dB quieter) by
//   bench/speech/evaluate --words words.tsv && bench/speech/calibrate --words words.tsv
// n-best agreement says most; the posterior alone runs high on wrong words in noise and low on right ones
// the language model finds unlikely; long words are seldom wrong.
struct Coefficients {
    double intercept;
    double logitPosterior;
    double acousticPerFrame;
    double unigram;
    double agreement;
    double logFrames;
    double dictation;
    double logLetters;
};
constexpr Coefficients kFit{0.7452, 0.2397, 0.1618, -0.0692, 1.6875, -0.8029, 0.2092, 1.0163};

double logit(double p) {
    const double q = std::clamp(p, 1e-4, 1 - 1e-4);
    return std::log(q / (1 - q));
}

}  // namespace

double probabilityCorrect(const WordEvidence& e) {
    const bool unigram = e.ngramOrder == 1 && !e.taught;
    const double z = kFit.intercept + kFit.logitPosterior * logit(e.posterior) +
                     kFit.acousticPerFrame * e.acousticPerFrame + kFit.unigram * (unigram ? 1.0 : 0.0) +
                     kFit.agreement * e.agreement + kFit.logFrames * std::log(std::max(1, e.frames)) +
                     kFit.dictation * e.dictation + kFit.logLetters * std::log(std::max(1, e.letters));
    const double p = 1 / (1 + std::exp(-z));
    return std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 0.0;
}

double meanLogitPosterior(const std::vector<double>& posteriors) {
    if (posteriors.empty()) {
        return 0;
    }
    double sum = 0;
    for (const double p : posteriors) {
        sum += logit(p);
    }
    return sum / static_cast<double>(posteriors.size());
}

void printEvidence(std::string_view word, const WordEvidence& e, double probability) {
    std::fprintf(stderr, "EVIDENCE\t%.*s\t%.6f\t%.6f\t%d\t%.4f\t%d\t%d\t%.6f\n",
                 static_cast<int>(word.size()), word.data(), e.posterior, e.acousticPerFrame, e.ngramOrder,
                 e.agreement, e.frames, e.taught ? 1 : 0, probability);
}

}  // namespace duzuruz
