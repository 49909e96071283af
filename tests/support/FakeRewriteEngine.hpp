/*
 * Gives tests a RewriteEngine whose availability note and reply are fixed at construction: respond
 * counts each call and records the text and instructions it received, then either returns the
 * preset answer or throws runtime_error.
 */
#pragma once

#include "core/rewrite/RewriteEngine.hpp"

#include <optional>
#include <stdexcept>
#include <string>

namespace duzuruz::test {

// A stand-in for the local model: a fixed availability and a fixed answer or failure. Records the request.
class FakeEngine : public RewriteEngine {
  public:
    enum class Behaviour { answer, fail };
    FakeEngine(std::optional<std::string> note, Behaviour behaviour, std::string answer = "")
        : note_(std::move(note)), behaviour_(behaviour), answer_(std::move(answer)) {}

    std::optional<std::string> availabilityNote() const override { return note_; }

    // Mutable because respond is const; tests read these after the engine ran to see how often and
    // with what it was asked.
    mutable int requests = 0;
    mutable std::string lastText;
    mutable std::string lastInstructions;

  protected:
    std::string respond(const std::string& text, const std::string& instructions) const override {
        ++requests;
        lastText = text;
        lastInstructions = instructions;
        if (behaviour_ == Behaviour::fail) {
            throw std::runtime_error("The model refused.");
        }
        return answer_;
    }

  private:
    std::optional<std::string> note_;
    Behaviour behaviour_;
    std::string answer_;
};

}  // namespace duzuruz::test
