// Adds to the history and the learned store of a directory, line by line on stdout, until its count is done
// or it is killed:
//   store_writer DIR TAG FIRST COUNT
// For each n from FIRST: "begin N", then "history <id>", "term <term>" and "correction <heard>" each after
// the store's call has returned.
#include "core/history/HistoryStore.hpp"
#include "core/userdata/LearnedStore.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: store_writer DIR TAG FIRST COUNT\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const std::string tag = argv[2];
    const int first = std::stoi(argv[3]);
    const int count = std::stoi(argv[4]);
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    duzuruz::HistoryStore history(dir);
    for (int n = first; n < first + count; ++n) {
        const std::string name = tag + std::to_string(n);
        std::printf("begin %d\n", n);
        auto entry =
            duzuruz::HistoryEntry::make("heard " + name, "said " + name, 1.5, duzuruz::OutputMode::prompt);
        const std::string id = entry.id;
        history.add(std::move(entry));
        std::printf("history %s\n", id.c_str());
        duzuruz::LearnedStore::addTerm("Term" + name, dir);
        std::printf("term Term%s\n", name.c_str());
        duzuruz::LearnedStore::add("alpha" + name, "omega" + name, dir);
        std::printf("correction alpha%s\n", name.c_str());
    }
    return 0;
}
