#include "app/SelfTestRunner.hpp"

#include "core/text/TextFormatter.hpp"

#include <ostream>

namespace duzuruz {

std::vector<SelfTest> registeredSelfTests() {
    return {
        {"TextFormatter", [](std::ostream& out) { return TextFormatter::runSelfTest(out); }},
    };
}

bool runSelfTests(const std::vector<SelfTest>& tests, std::ostream& out) {
    bool allPassed = true;
    for (const auto& test : tests) {
        const bool passed = test.run(out);
        out.flush();
        allPassed = allPassed && passed;
    }
    return allPassed;
}

}  // namespace duzuruz
