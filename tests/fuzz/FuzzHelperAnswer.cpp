// Fuzz target: the frames a scan reads from its extraction helpers (the hello, then answers) and the requests
// a helper reads from the scan. Every payload a decoder takes encodes back to exactly its bytes, a refused
// one leaves the caller's value alone, and the frame reader never takes more than was received.
#include "FuzzTarget.h"
#include "scan/HelperProtocol.h"

using namespace qf;
using namespace qf::fuzz;

namespace {

// The input as one payload, to each decoder.
void DecodeWhole(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    THelperAnswer answer;
    answer.Read = true;
    answer.Meta.Path = "stale";
    if (DecodeAnswer(data, size, answer))
        QF_FUZZ_CHECK(EncodeAnswer(answer) == input);
    else
        QF_FUZZ_CHECK(answer.Read && answer.Meta.Path == "stale");

    THelperRequest request;
    request.Job = THelperJob::Image;
    request.Path = "stale";
    if (DecodeRequest(data, size, request)) {
        QF_FUZZ_CHECK(request.Job >= THelperJob::Media && request.Job <= THelperJob::LoadMedia);
        QF_FUZZ_CHECK(EncodeRequest(request) == input);
    } else {
        QF_FUZZ_CHECK(request.Job == THelperJob::Image && request.Path == "stale");
    }

    THelperHello hello;
    hello.Version = 77;
    if (DecodeHello(data, size, hello))
        QF_FUZZ_CHECK(EncodeHello(hello) == input);
    else
        QF_FUZZ_CHECK(hello.Version == 77);
}

// The input as the bytes received from a helper so far: its frames are taken one by one, the first decoded
// as the hello and the others as answers, as the scan does.
void DecodeStream(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string received(input);
    size_t offset = 0;
    for (bool first = true;; first = false) {
        std::string payload = "stale";
        const size_t before = received.size();
        const TFrameHead head = TakeFrame(received, payload);
        if (head != TFrameHead::Ok) {
            // Nothing is taken from an incomplete or refused frame.
            QF_FUZZ_CHECK(received.size() == before && payload == "stale");
            QF_FUZZ_CHECK(head == TFrameHead::NeedMore || before >= 4);
            return;
        }
        QF_FUZZ_CHECK(payload.size() <= HelperMaxFrame);
        QF_FUZZ_CHECK(before == received.size() + 4 + payload.size());
        QF_FUZZ_CHECK(FrameBytes(payload) == input.substr(offset, 4 + payload.size()));
        offset += 4 + payload.size();
        const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
        if (first) {
            THelperHello hello;
            if (DecodeHello(bytes, payload.size(), hello)) QF_FUZZ_CHECK(EncodeHello(hello) == payload);
        } else {
            THelperAnswer answer;
            if (DecodeAnswer(bytes, payload.size(), answer)) QF_FUZZ_CHECK(EncodeAnswer(answer) == payload);
        }
    }
}

} // namespace

QF_FUZZ_TARGET(helper_answer) {
    DecodeWhole(data, size);
    DecodeStream(data, size);
    return 0;
}
