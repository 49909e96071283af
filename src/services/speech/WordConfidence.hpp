#pragma once

#include <string_view>
#include <vector>

namespace duzuruz {

// What the recogniser knew about one word it wrote, beyond the word itself.
struct WordEvidence {
    double posterior = 0;         // the decoder's word posterior, 0..1
    double acousticPerFrame = 0;  // acoustic log score per 10 ms frame
    int ngramOrder = 0;           // words of context in its language-model score (1: unigram)
    double agreement = 1;         // share of distinct n-best hypotheses that contain it
    int frames = 0;               // its length in 10 ms frames
    bool taught = false;          // in the user's vocabulary or learned corrections
    double dictation = 0;         // meanLogitPosterior of every word of the dictation it is in
    int letters = 0;              // characters of the word as the decoder spells it
};

// The mean of log(p / (1 - p)) over the posteriors: how sure the decoder was of a dictation as a whole. A
// word in a dictation it was sure of is more often right than the same posterior in one it was not.
double meanLogitPosterior(const std::vector<double>& posteriors);

// The probability that the word is right: a logistic model of the evidence, fitted on recordings the
// recogniser was not tuned on (bench/speech/calibrate prints the fit and how well it is calibrated). The
// decoder's raw posterior runs high on wrong words, so it is not used as a probability by itself. A word the
// user taught is judged without the language model's opinion of it, which knows it as rare at best.
double probabilityCorrect(const WordEvidence& evidence);

// One tab-separated line of the evidence (for DUZURUZ_WORD_EVIDENCE=1, which the calibration reads).
void printEvidence(std::string_view word, const WordEvidence& evidence, double probability);

}  // namespace duzuruz
