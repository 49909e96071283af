#pragma once

#include <functional>
#include <iosfwd>
#include <string_view>
#include <vector>

namespace duzuruz {

struct SelfTest {
    std::string_view owner;                  // the type whose self-test it is
    std::function<bool(std::ostream&)> run;  // prints its own check lines; true on pass
};

// The self-tests the program carries, in the order the runner runs them.
std::vector<SelfTest> registeredSelfTests();

// Runs every test, even after a failure. Prints nothing of its own. True when all passed.
bool runSelfTests(const std::vector<SelfTest>& tests, std::ostream& out);

}  // namespace duzuruz
