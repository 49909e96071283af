// A transcription server's reply, whatever it sends: it becomes a transcription or a malformedReply Error,
// never anything else, and the review it yields keeps its promises.
#include "FuzzSupport.hpp"

#include "core/Error.hpp"
#include "services/speech/TranscriptionServer.hpp"

using duzuruz::Error;
using duzuruz::ModelServerCode;
using duzuruz::TranscriptionServer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const auto result = TranscriptionServer::parseReply(duzuruz::fuzz::bytesOf(data, size));
        duzuruz::fuzz::require(result.confidenceIssues.size() <= 3, "at most three review items");
        for (const auto& issue : result.confidenceIssues) {
            duzuruz::fuzz::require(issue.confidence >= 0 && issue.confidence <= 1,
                                   "a confidence within 0..1");
            duzuruz::fuzz::require(issue.alternatives.empty(), "no alternatives from a server");
        }
    } catch (const Error& e) {
        duzuruz::fuzz::require(e.is(ModelServerCode::malformedReply), "only a malformed-reply error");
    }
    return 0;
}
