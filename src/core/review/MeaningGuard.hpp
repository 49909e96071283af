#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace duzuruz {

// Keeps the literal facts of a dictation (amounts, dates, names, addresses, links, a negation) through a
// rewrite: lists them before, and names the ones a rewrite lost. Pure functions.
namespace MeaningGuard {

// Links, e-mail addresses, numbers, acronyms, weekdays, months, multi-word names, then single capitalised
// words that do not merely start a sentence; the first of each detail key only.
std::vector<std::string> protectedDetails(const std::string& text);

// The source's details whose key the rewrite lacks, as written in the source, then "negation" when the
// source negates and the rewrite does not. Empty means the rewrite is safe.
std::vector<std::string> missingDetails(const std::string& source, const std::string& rewrite);

// Letters, marks and digits only, case folded: "$1,250" has the key "1250". Diacritics stay.
std::string detailKey(const std::string& text);

bool containsNegation(const std::string& text);

// Prints one line; true when the lock keeps and catches what it should.
bool runSelfTest(std::ostream& out);

}  // namespace MeaningGuard
}  // namespace duzuruz
