/*
 * Builds or parses one binary message held in memory. A buffer made without data is for writing
 * and one made from bytes is for reading; Close ends both uses. Each typed operation first checks
 * the mode, and a read also checks the bytes left, then reports trouble in its result instead of
 * throwing. Integers and counts are little-endian, but floats and doubles are big-endian, so both
 * ends must keep that mix. Reads share one position, which moves only when a read succeeds.
 */
#include "net/byte_buffer.hpp"

#include <fmt/format.h>

#include <bit>
#include <climits>
#include <cstring>

#include "wire.hpp"

namespace pc::net {

ByteBuffer::ByteBuffer() : m_mode(Mode::Write) {}

ByteBuffer::ByteBuffer(std::span<const std::uint8_t> data)
    : m_mode(Mode::Read), m_data(data.begin(), data.end()) {}

// Takes over the caller's vector, where the span constructor copies the bytes.
ByteBuffer::ByteBuffer(Bytes data) : m_mode(Mode::Read), m_data(std::move(data)) {}

std::shared_ptr<ByteBuffer> ByteBuffer::create() {
    return std::make_shared<ByteBuffer>();
}

std::shared_ptr<ByteBuffer> ByteBuffer::create(Bytes data) {
    return std::make_shared<ByteBuffer>(std::move(data));
}

// A write buffer or a closed one reports 0, not the number of bytes it holds.
std::size_t ByteBuffer::remaining() const {
    return m_mode == Mode::Read ? m_data.size() - m_pos : 0;
}

// An empty string means writing is allowed; BufferStatus built from it then tests as true.
std::string ByteBuffer::checkWrite() const {
    if (m_mode == Mode::Closed)
        return "ByteBuffer: the buffer is closed";
    if (m_mode == Mode::Read)
        return "ByteBuffer: cannot write to a read buffer";
    return {};
}

// Compares against the bytes left and does not add n to the position, so a large n can't overflow.
// At position 8 of 10, a 4-byte read fails with 2 left and the position stays 8.
std::string ByteBuffer::checkRead(std::size_t n, std::string_view what) const {
    if (m_mode == Mode::Closed)
        return "ByteBuffer: the buffer is closed";
    if (m_mode == Mode::Write)
        return "ByteBuffer: cannot read from a write buffer";
    if (m_data.size() - m_pos < n)
        return fmt::format("ByteBuffer: {} needs {} bytes, {} left", what, n,
                           m_data.size() - m_pos);
    return {};
}

void ByteBuffer::append(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    m_data.insert(m_data.end(), b, b + n);
}

// Checks, decodes, then advances by the size of T; on failure the value keeps its default.
template <class T>
BufferRead<T> ByteBuffer::readLittle(std::string_view what) {
    BufferRead<T> r;
    r.error = checkRead(sizeof(T), what);
    if (r.ok()) {
        r.value = wire::getLittle<T>(m_data.data() + m_pos);
        m_pos += sizeof(T);
    }
    return r;
}

// Reads the bits as an unsigned integer of the same width, then reinterprets them, so no numeric
// conversion touches the value. The bytes 3F 80 00 00 give 1.0f.
template <class T>
BufferRead<T> ByteBuffer::readBig(std::string_view what) {
    using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    BufferRead<T> r;
    r.error = checkRead(sizeof(T), what);
    if (r.ok()) {
        r.value = std::bit_cast<T>(wire::getBig<U>(m_data.data() + m_pos));
        m_pos += sizeof(T);
    }
    return r;
}

BufferStatus ByteBuffer::WriteByte(std::uint8_t v) {
    BufferStatus s{checkWrite()};
    if (s)
        m_data.push_back(v);
    return s;
}

namespace {
// Encodes into a local array first, then appends it whole: the 32-bit value 258 becomes 02 01 00
// 00.
template <class T>
void littleInto(Bytes& out, T v) {
    std::uint8_t b[sizeof(T)];
    wire::putLittle(b, v);
    out.insert(out.end(), b, b + sizeof(T));
}
// Used for the bit patterns of floating-point values; must stay the mirror of readBig.
template <class U>
void bigInto(Bytes& out, U v) {
    std::uint8_t b[sizeof(U)];
    wire::putBig(b, v);
    out.insert(out.end(), b, b + sizeof(U));
}
}  // namespace

BufferStatus ByteBuffer::WriteShort(std::uint16_t v) {
    BufferStatus s{checkWrite()};
    if (s)
        littleInto(m_data, v);
    return s;
}

BufferStatus ByteBuffer::WriteInt(std::int32_t v) {
    BufferStatus s{checkWrite()};
    if (s)
        littleInto(m_data, v);
    return s;
}

BufferStatus ByteBuffer::WriteLong(std::int64_t v) {
    BufferStatus s{checkWrite()};
    if (s)
        littleInto(m_data, v);
    return s;
}

BufferStatus ByteBuffer::WriteFloat(float v) {
    BufferStatus s{checkWrite()};
    if (s)
        bigInto(m_data, std::bit_cast<std::uint32_t>(v));
    return s;
}

BufferStatus ByteBuffer::WriteDouble(double v) {
    BufferStatus s{checkWrite()};
    if (s)
        bigInto(m_data, std::bit_cast<std::uint64_t>(v));
    return s;
}

// Writes a 16-bit byte count, then the bytes with no terminator: "ab" becomes 02 00 61 62. The
// count is of bytes, not characters. The limit is checked before the narrowing cast, which would
// otherwise cut the count short and leave the reader out of step. A refused string writes nothing.
BufferStatus ByteBuffer::WriteString(std::string_view v) {
    BufferStatus s{checkWrite()};
    if (s && v.size() > kMaxShortCount)
        s.error = fmt::format("ByteBuffer: a string of {} bytes is over the limit of {}", v.size(),
                              kMaxShortCount);
    if (s) {
        littleInto(m_data, static_cast<std::uint16_t>(v.size()));
        append(v.data(), v.size());
    }
    return s;
}

// Same scheme as WriteString but with a signed 32-bit count, so 3 bytes of data take 7 in the
// buffer. The size is checked first because a larger one would turn negative in the count.
BufferStatus ByteBuffer::WriteBytes(std::span<const std::uint8_t> v) {
    BufferStatus s{checkWrite()};
    if (s && v.size() > static_cast<std::size_t>(INT32_MAX))
        s.error = fmt::format("ByteBuffer: {} bytes do not fit the count field", v.size());
    if (s) {
        littleInto(m_data, static_cast<std::int32_t>(v.size()));
        append(v.data(), v.size());
    }
    return s;
}

// Shares the layout of WriteBytes, so ReadBytes and ReadBuffer can each read what either wrote.
BufferStatus ByteBuffer::WriteBuffer(std::span<const std::uint8_t> v) {
    return WriteBytes(v);
}

BufferRead<std::uint8_t> ByteBuffer::ReadByte() {
    return readLittle<std::uint8_t>("ReadByte");
}
BufferRead<std::uint16_t> ByteBuffer::ReadShort() {
    return readLittle<std::uint16_t>("ReadShort");
}
BufferRead<std::int32_t> ByteBuffer::ReadInt() {
    return readLittle<std::int32_t>("ReadInt");
}
BufferRead<std::int64_t> ByteBuffer::ReadLong() {
    return readLittle<std::int64_t>("ReadLong");
}
BufferRead<float> ByteBuffer::ReadFloat() {
    return readBig<float>("ReadFloat");
}
BufferRead<double> ByteBuffer::ReadDouble() {
    return readBig<double>("ReadDouble");
}

// The position moves past count and text together at the end, so a bad count leaves it on the
// count itself.
BufferRead<std::string> ByteBuffer::ReadString() {
    BufferRead<std::string> r;
    r.error = checkRead(2, "ReadString");
    if (!r.ok())
        return r;
    const auto n = wire::getLittle<std::uint16_t>(m_data.data() + m_pos);
    // Subtracting 2 can't wrap, since checkRead has just shown that the count's two bytes are
    // there.
    if (m_data.size() - m_pos - 2 < n) {
        r.error = fmt::format("ByteBuffer: ReadString count {} is over the {} bytes left", n,
                              m_data.size() - m_pos - 2);
        return r;
    }
    const auto* p = reinterpret_cast<const char*>(m_data.data() + m_pos + 2);
    r.value.assign(p, n);
    m_pos += 2 + std::size_t{n};
    return r;
}

// Reads a signed 32-bit count and that many bytes. Both count checks come before the allocation,
// so a false count can't claim more memory than the buffer itself holds: a count of 5 with 3 bytes
// left fails and consumes nothing.
BufferRead<Bytes> ByteBuffer::readCounted(std::string_view what) {
    BufferRead<Bytes> r;
    r.error = checkRead(4, what);
    if (!r.ok())
        return r;
    const auto n = wire::getLittle<std::int32_t>(m_data.data() + m_pos);
    const std::size_t left = m_data.size() - m_pos - 4;
    // Tested while still signed; after the cast below, -1 would look like a huge count.
    if (n < 0) {
        r.error = fmt::format("ByteBuffer: {} count {} is negative", what, n);
        return r;
    }
    if (static_cast<std::size_t>(n) > left) {
        r.error = fmt::format("ByteBuffer: {} count {} is over the {} bytes left", what, n, left);
        return r;
    }
    const auto* p = m_data.data() + m_pos + 4;
    r.value.assign(p, p + n);
    m_pos += 4 + static_cast<std::size_t>(n);
    return r;
}

BufferRead<Bytes> ByteBuffer::ReadBytes() {
    return readCounted("ReadBytes");
}

BufferRead<Bytes> ByteBuffer::ReadBuffer() {
    return readCounted("ReadBuffer");
}

// Hands out a copy of what was written so far, in write mode only. The buffer stays open, and
// later writes don't change the copy.
BufferRead<Bytes> ByteBuffer::ToBytes() {
    BufferRead<Bytes> r;
    r.error = checkWrite();
    if (r.ok())
        r.value = m_data;
    return r;
}

// Writes go straight into m_data, so nothing is pending; this only reports whether the buffer is
// still writable.
BufferStatus ByteBuffer::Flush() {
    return BufferStatus{checkWrite()};
}

void ByteBuffer::Close() {
    m_mode = Mode::Closed;
    // Swapping with a temporary frees the storage, which clear() need not do.
    Bytes().swap(m_data);
    m_pos = 0;
}

}  // namespace pc::net
