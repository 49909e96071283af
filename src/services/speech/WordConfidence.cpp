#include "services/speech/WordConfidence.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace duzuruz {

namespace {

// Coefficients of the logistic model; see the header.
struct Coefficients {
    double intercept = 0;
    double logitPosterior = 1;
    double acousticPerFrame = 0;
    double unigram = 0;
    double agreement = 0;
    double logFrames = 0;
};
constexpr Coefficients kFit{};

double logit(double p) {
    const double q = std::clamp(p, 1e-4, 1 - 1e-4);
    return std::log(q / (1 - q));
}

}  // namespace

double probabilityCorrect(const WordEvidence& e) {
    const bool unigram = e.ngramOrder == 1 && !e.taught;
    const double z = kFit.intercept + kFit.logitPosterior * logit(e.posterior) +
                     kFit.acousticPerFrame * e.acousticPerFrame + kFit.unigram * (unigram ? 1.0 : 0.0) +
                     kFit.agreement * e.agreement + kFit.logFrames * std::log(std::max(1, e.frames));
    const double p = 1 / (1 + std::exp(-z));
    return std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 0.0;
}

void printEvidence(std::string_view word, const WordEvidence& e, double probability) {
    std::fprintf(stderr, "EVIDENCE\t%.*s\t%.6f\t%.6f\t%d\t%.4f\t%d\t%d\t%.6f\n",
                 static_cast<int>(word.size()), word.data(), e.posterior, e.acousticPerFrame, e.ngramOrder,
                 e.agreement, e.frames, e.taught ? 1 : 0, probability);
}

}  // namespace duzuruz
