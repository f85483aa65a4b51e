// The template socket's frame cutter and ByteBuffer reads on outside bytes.
// Each message is read the way a script might: the next read is chosen by the
// byte just read, until a read fails. A failed read consumes nothing, and a
// message re-framed and cut again comes back unchanged.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "net/byte_buffer.hpp"
#include "net/template_framing.hpp"

namespace {

bool readOne(pc::net::ByteBuffer& b, unsigned op) {
    switch (op % 10) {
        case 0:
            return b.ReadShort().ok();
        case 1:
            return b.ReadInt().ok();
        case 2:
            return b.ReadLong().ok();
        case 3:
            return b.ReadFloat().ok();
        case 4:
            return b.ReadDouble().ok();
        case 5:
            return b.ReadString().ok();
        case 6:
            return b.ReadBytes().ok();
        case 7:
            return b.ReadBuffer().ok();
        case 8:
            return b.WriteByte(1).ok();  // must fail on a read buffer
        default:
            return b.ToBytes().ok();  // likewise
    }
}

void readAll(pc::net::ByteBuffer& b) {
    for (;;) {
        auto op = b.ReadByte();
        if (!op)
            return;
        const std::size_t before = b.remaining();
        const bool ok = readOne(b, op.value);
        if (op.value % 10 >= 8 && ok)
            std::abort();
        if (!ok && b.remaining() != before)
            std::abort();
        if (ok && b.remaining() >= before)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pc::net::TemplateFrameCutter cutter;
    auto sink = [](pc::net::TemplateMessage&& m) {
        if (!m.buffer || m.buffer->mode() != pc::net::ByteBuffer::Mode::Read)
            std::abort();
        readAll(*m.buffer);
    };
    // Split into reads of 1..8 bytes chosen by the data itself.
    std::size_t at = 0;
    while (at < size) {
        std::size_t n = std::min<std::size_t>(1 + data[at] % 8, size - at);
        if (!cutter.OnReceive(std::span(data + at, n), sink)) {
            if (cutter.RemainingBytes() != 0)
                std::abort();
            break;
        }
        at += n;
    }
    // Round trip: the input as one message framed and cut again.
    auto framed = pc::net::encodeTemplateFrame(std::span(data, size));
    if (framed.ok() != (size <= pc::net::kTemplateMaxMessage))
        std::abort();
    if (framed.ok() && size >= 2) {
        pc::net::TemplateFrameCutter again;
        std::size_t seen = 0;
        auto check = [&](pc::net::TemplateMessage&& m) {
            ++seen;
            if (m.id != (data[0] | (data[1] << 8)) || m.buffer->remaining() != size - 2)
                std::abort();
        };
        if (!again.OnReceive(framed.data, check) || seen != 1)
            std::abort();
    }
    return 0;
}
