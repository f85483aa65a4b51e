#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "net/event_args.hpp"

namespace pc::net {

/// Outcome of one ByteBuffer read.
template <class T>
struct BufferRead {
    T value{};
    /// Why it failed; empty on success.
    std::string error;
    bool ok() const { return error.empty(); }
    explicit operator bool() const { return ok(); }
};

/// Outcome of one ByteBuffer write.
struct BufferStatus {
    /// Why it failed; empty on success.
    std::string error;
    bool ok() const { return error.empty(); }
    explicit operator bool() const { return ok(); }
};

/// The byte buffer of the template socket's messages. A buffer made empty is
/// a write buffer, one made from bytes a read buffer over them; a read on a
/// write buffer, a write on a read buffer and anything after Close fail.
/// Integers are little-endian, floats and doubles big-endian. Shared between
/// host and scripts through shared_ptr; not locked, so one thread at a time.
class ByteBuffer {
  public:
    /// Largest string or byte count the 16-bit fields can carry.
    static constexpr std::size_t kMaxShortCount = 65535;

    enum class Mode { Write, Read, Closed };

    /// Any thread. An empty write buffer.
    ByteBuffer();
    /// Any thread. A read buffer over a copy of `data`.
    explicit ByteBuffer(std::span<const std::uint8_t> data);
    explicit ByteBuffer(Bytes data);

    /// Any thread. Shared forms of the constructors.
    static std::shared_ptr<ByteBuffer> create();
    static std::shared_ptr<ByteBuffer> create(Bytes data);

    Mode mode() const { return m_mode; }
    /// Bytes left to read (0 unless a read buffer).
    std::size_t remaining() const;

    BufferStatus WriteByte(std::uint8_t v);
    BufferStatus WriteShort(std::uint16_t v);
    BufferStatus WriteInt(std::int32_t v);
    BufferStatus WriteLong(std::int64_t v);
    BufferStatus WriteFloat(float v);
    BufferStatus WriteDouble(double v);
    /// Fails, writing nothing, for more than 65,535 bytes.
    BufferStatus WriteString(std::string_view v);
    /// Fails, writing nothing, for more than 2^31-1 bytes.
    BufferStatus WriteBytes(std::span<const std::uint8_t> v);
    BufferStatus WriteBuffer(std::span<const std::uint8_t> v);

    /// Each read fails, consuming nothing, when the buffer has too few bytes.
    BufferRead<std::uint8_t> ReadByte();
    BufferRead<std::uint16_t> ReadShort();
    BufferRead<std::int32_t> ReadInt();
    BufferRead<std::int64_t> ReadLong();
    BufferRead<float> ReadFloat();
    BufferRead<double> ReadDouble();
    BufferRead<std::string> ReadString();
    /// Fails for a negative count or one above the bytes left, before
    /// anything is allocated.
    BufferRead<Bytes> ReadBytes();
    BufferRead<Bytes> ReadBuffer();

    /// Everything written so far (write buffer only).
    BufferRead<Bytes> ToBytes();
    /// Nothing is buffered apart from the stream; kept for the scripts (write
    /// buffer only).
    BufferStatus Flush();
    /// Forgets the contents; every later operation fails. Repeatable.
    void Close();

  private:
    std::string checkWrite() const;
    std::string checkRead(std::size_t n, std::string_view what) const;
    void append(const void* p, std::size_t n);
    template <class T>
    BufferRead<T> readLittle(std::string_view what);
    template <class T>
    BufferRead<T> readBig(std::string_view what);
    BufferRead<Bytes> readCounted(std::string_view what);

    Mode m_mode;
    Bytes m_data;
    std::size_t m_pos = 0;
};

}  // namespace pc::net
