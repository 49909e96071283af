/*
 * Checks PromptCoach's offline assessment and its two model-backed rewrites, prompt mode through
 * improve and clean mode through clean, using a fake engine that counts requests and records the
 * last text and instructions. assess scores a draft, lists suggestions and builds an offline
 * improved prompt. improve and clean trim the draft and send it with the mode's instructions, a
 * line of critical details and a closing line; they keep the offline score and suggestions
 * whatever the model says. In these cases a model answer is used only when it is non-blank and
 * keeps every critical detail; otherwise each mode falls back, and blank input never reaches the
 * engine.
 */
#include "core/rewrite/PromptCoach.hpp"

#include "FakeRewriteEngine.hpp"

#include "core/rewrite/RewriteEngine.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace duzuruz {
namespace {

using Strings = std::vector<std::string>;

// Suggestion texts are compared verbatim, and in every case below assess lists them in the order
// goal, context, limits, format.
const std::string kContext = "Add the context ChatGPT needs to make a good decision.";
const std::string kGoal = "State the specific outcome you want.";
const std::string kLimits = "Mention any limits, priorities, or things to avoid.";
const std::string kFormat = "Say what the answer should look like.";
// In the cases below the improved text gains this line exactly when the format suggestion is
// present. It gains the ask line exactly when the context suggestion is present, and it starts
// with a help request exactly when the goal suggestion is present.
const std::string kReturnLine = "\n\nReturn a clear, actionable response.";
const std::string kAskLine =
    "\nIf a missing detail would materially change the answer, ask me one concise clarifying question first.";

// The expected scores fit a base of 25 plus 30 for a goal, 20 for context, 15 for limits and 10
// for format. The France question has only a goal, so 25 + 30 = 55; "a table" has only a format,
// so 25 + 10 = 35.
TEST(PromptCoach, Assess) {
    struct Case {
        std::string text;
        int score;
        Strings suggestions;
        std::string improved;
    };
    // Eleven words, one short of the length that earns the context credit in the next case, where
    // adding "now" moves the score from 70 to 90.
    const std::string eleven = "we talked about the launch and the budget plan for months";
    const std::string full =
        "Please review this pull request and list the bugs you find, but only the ones that break the build.";
    // Blank and whitespace-only drafts get the base score and every suggestion but an empty
    // improved text. The second case shows that surrounding white space is trimmed before the help
    // prefix is added.
    const Case cases[] = {
        {"What is the capital of France?",
         55,
         {kContext, kLimits, kFormat},
         "What is the capital of France?" + kReturnLine + kAskLine},
        {"  My launch is next week \n",
         25,
         {kGoal, kContext, kLimits, kFormat},
         "Please help me with the following:\n\nMy launch is next week" + kReturnLine + kAskLine},
        // 11 words are short, 12 long; "budget" is a constraint, "plan" a goal
        {eleven, 70, {kContext, kFormat}, eleven + kReturnLine + kAskLine},
        {eleven + " now", 90, {kFormat}, eleven + " now" + kReturnLine},
        {full, 100, {}, full},
        // "helpful" is not "help"; "do" and "not" apart are not "do not"; only a straight "don't" counts
        {"This is helpful",
         25,
         {kGoal, kContext, kLimits, kFormat},
         "Please help me with the following:\n\nThis is helpful" + kReturnLine + kAskLine},
        {"do this, not that",
         25,
         {kGoal, kContext, kLimits, kFormat},
         "Please help me with the following:\n\ndo this, not that" + kReturnLine + kAskLine},
        {"do not stop",
         40,
         {kGoal, kContext, kFormat},
         "Please help me with the following:\n\ndo not stop" + kReturnLine + kAskLine},
        {"don’t stop",
         25,
         {kGoal, kContext, kLimits, kFormat},
         "Please help me with the following:\n\ndon’t stop" + kReturnLine + kAskLine},
        {"a table",
         35,
         {kGoal, kContext, kLimits},
         "Please help me with the following:\n\na table" + kAskLine},
        {"", 25, {kGoal, kContext, kLimits, kFormat}, ""},
        {" \n\t", 25, {kGoal, kContext, kLimits, kFormat}, ""},
    };
    for (const auto& c : cases) {
        const PromptAssessment a = PromptCoach::assess(c.text);
        // Each expectation streams the input, so a failure names its case.
        EXPECT_EQ(a.score, c.score) << c.text;
        EXPECT_EQ(a.suggestions, c.suggestions) << c.text;
        EXPECT_EQ(a.improved, c.improved) << c.text;
    }
}

using test::FakeEngine;

// The draft carries leading and trailing spaces; kOriginal is the same text trimmed, which both
// modes report as original and send to the engine.
const std::string kDraft = "  um tell Ana we pay $1,250 on Friday and the rest later  ";
const std::string kOriginal = "um tell Ana we pay $1,250 on Friday and the rest later";

TEST(PromptCoach, ModelRenderingsAndTheirFallbacks) {
    // The offline assessment of the same draft; the model's answer must never change its score or
    // suggestions.
    const PromptAssessment base = PromptCoach::assess(kDraft);
    struct Case {
        const char* name;
        FakeEngine engine;
        std::optional<std::string> accepted;  // the answer delivered, or nothing for the fallback
        int requests;
    };
    // An answer is trimmed and accepted. A blank answer, or one that drops the amount or the name,
    // is rejected, as is a throwing engine. An engine whose note equals kUnavailableNote is not
    // asked at all, so its request count is zero.
    Case cases[] = {
        {"answers",
         {std::nullopt, FakeEngine::Behaviour::answer, "\n Tell Ana: $1,250 due Friday, rest later. \n"},
         "Tell Ana: $1,250 due Friday, rest later.",
         1},
        {"answers empty", {std::nullopt, FakeEngine::Behaviour::answer, " \n "}, std::nullopt, 1},
        {"drops the amount",
         {std::nullopt, FakeEngine::Behaviour::answer, "Tell Ana we pay on Friday."},
         std::nullopt,
         1},
        {"drops a name",
         {std::nullopt, FakeEngine::Behaviour::answer, "We pay $1,250 on Friday."},
         std::nullopt,
         1},
        {"throws", {std::nullopt, FakeEngine::Behaviour::fail}, std::nullopt, 1},
        {"unavailable",
         {std::string(RewriteEngine::kUnavailableNote), FakeEngine::Behaviour::answer, "unused"},
         std::nullopt,
         0},
    };
    // Cases are iterated by non-const reference because the fake engine counts requests as they
    // are made.
    for (auto& c : cases) {
        const PromptAssessment prompt = PromptCoach::improve(kDraft, c.engine);
        const PromptAssessment cleaned = PromptCoach::clean(kDraft, c.engine);
        // improve and clean each make the case's number of requests, so one engine shared by both
        // sees twice as many.
        EXPECT_EQ(c.engine.requests, 2 * c.requests) << c.name;
        for (const auto* result : {&prompt, &cleaned}) {
            EXPECT_EQ(result->original, kOriginal) << c.name;
            EXPECT_EQ(result->score, base.score) << c.name;
            EXPECT_EQ(result->suggestions, base.suggestions) << c.name;
        }
        // Prompt mode falls back to the offline structured prompt, clean mode to the transcript itself.
        EXPECT_EQ(prompt.improved, c.accepted.value_or(base.improved)) << c.name;
        EXPECT_EQ(cleaned.improved, c.accepted.value_or(kOriginal)) << c.name;
    }
}

TEST(PromptCoach, RequestCarriesModeInstructionsDetailLineAndClosingLine) {
    FakeEngine engine(std::nullopt, FakeEngine::Behaviour::answer, "ok");
    // Appended after the detail line in both modes.
    const std::string closing = "\nOutput ONLY the resulting text — no preamble, no quotes, no explanations.";

    PromptCoach::improve(kDraft, engine);
    EXPECT_EQ(engine.lastText, kOriginal);
    // The detail line lists the critical details found in the trimmed draft, amount, then day,
    // then name, joined by " | ", and follows the constant with no separator of its own.
    EXPECT_EQ(engine.lastInstructions, std::string(PromptCoach::kPromptInstructions) +
                                           "Preserve these critical details exactly: $1,250 | Friday | Ana" +
                                           closing);
    EXPECT_TRUE(PromptCoach::kPromptInstructions.starts_with(
        "Rewrite the user's spoken draft as a strong prompt for ChatGPT.\n"));
    // Counting line breaks pins the constant's shape without repeating its whole text.
    EXPECT_EQ(
        std::count(PromptCoach::kPromptInstructions.begin(), PromptCoach::kPromptInstructions.end(), '\n'),
        10);

    // With no critical details in the draft, a fixed sentence takes the detail list's place.
    PromptCoach::clean("  see you soon ", engine);
    EXPECT_EQ(engine.lastText, "see you soon");
    EXPECT_EQ(engine.lastInstructions, std::string(PromptCoach::kCleanInstructions) +
                                           "No critical literal details were detected." + closing);
    EXPECT_EQ(
        std::count(PromptCoach::kCleanInstructions.begin(), PromptCoach::kCleanInstructions.end(), '\n'), 8);
    // The constant ends in a newline, so the detail sentence appended after it starts on its own
    // line.
    EXPECT_TRUE(PromptCoach::kCleanInstructions.ends_with(
        "\nlength unless repetition or abandoned speech makes that unnecessary.\n"));
}

// Blank input is answered offline in both modes even though this engine would return text.
TEST(PromptCoach, EmptyInputNeverAsksTheModel) {
    FakeEngine engine(std::nullopt, FakeEngine::Behaviour::answer, "invented");
    for (const auto& result : {PromptCoach::improve(" \n", engine), PromptCoach::clean("", engine)}) {
        // The same result assess gives for blank text: empty text fields, score 25 and all four
        // suggestions.
        EXPECT_EQ(result, (PromptAssessment{"", "", 25, {kGoal, kContext, kLimits, kFormat}}));
    }
    EXPECT_EQ(engine.requests, 0);
}

// runSelfTest writes one PASS line and returns true. The two assess checks after it pin a
// goal-only draft at 25 + 30 = 55, and a prompt that earns everything except the limits
// suggestion.
TEST(PromptCoach, SelfTestPrintsItsLine) {
    std::ostringstream out;
    EXPECT_TRUE(PromptCoach::runSelfTest(out));
    EXPECT_EQ(out.str(), "PASS: prompt assessment\n");
    EXPECT_EQ(PromptCoach::assess("I need help with my launch").score, 55);
    EXPECT_EQ(PromptCoach::assess(
                  "Create a five-step launch plan for a Mac app. Keep it under 500 words and return "
                  "a numbered list.")
                  .suggestions,
              Strings{kLimits});
}

}  // namespace
}  // namespace duzuruz
