/*
 * Compresses a byte buffer into a single gzip stream and inflates such a stream again, with input
 * and output held whole in memory. Compression needs one call because its buffer is sized for the
 * worst case; inflation cannot know the size beforehand and grows its output in chunks. Both copy
 * zlib's message into an Error before ending the stream that owns it.
 */
#include "platform/foundation/Gzip.h"

#include <zlib.h>

#include <limits>
#include <string>

namespace platform {

namespace {

// 16 added to the window bits selects the gzip wrapper.
constexpr int kGzipWindowBits = 15 + 16;
constexpr std::size_t kChunk = 16 * 1024;

Error zlibError(std::string what, int code, const z_stream& stream) {
  std::string message = std::move(what);
  // zlib may leave msg null; the number is then shown instead, as in "Failed to compress (zlib
  // code -5)".
  message +=
      stream.msg ? std::string(": ") + stream.msg : " (zlib code " + std::to_string(code) + ")";
  return Error{message};
}

}  // namespace

Result<std::vector<std::uint8_t>> dul_dataByGzippingData(std::span<const std::uint8_t> data) {
  // zlib counts input in uInt, which is narrower than size_t on 64-bit systems; a larger size
  // would be cut off silently.
  if (data.size() > std::numeric_limits<uInt>::max()) return Error{"Data too large to compress"};
  z_stream stream{};
  if (int code = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                              Z_DEFAULT_STRATEGY);
      code != Z_OK) {
    return zlibError("Failed to start compressing", code, stream);
  }
  // The bound depends on the stream's settings, so it is asked for after deflateInit2. It leaves
  // room for one Z_FINISH call to complete.
  std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(data.size())));
  // zlib's field is not const, but deflate does not write to its input.
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int code = deflate(&stream, Z_FINISH);
  const std::size_t written = out.size() - stream.avail_out;
  Error failure = zlibError("Failed to compress", code, stream);
  deflateEnd(&stream);
  if (code != Z_STREAM_END || written == 0) return failure;
  out.resize(written);
  return out;
}

Result<std::vector<std::uint8_t>> dul_dataByInflatingGzippedData(
    std::span<const std::uint8_t> data) {
  if (data.empty()) return Error{"Failed to inflate: no data"};
  if (data.size() > std::numeric_limits<uInt>::max()) return Error{"Data too large to inflate"};
  z_stream stream{};
  if (int code = inflateInit2(&stream, kGzipWindowBits); code != Z_OK) {
    return zlibError("Failed to start inflating", code, stream);
  }
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  std::vector<std::uint8_t> out;
  int code = Z_OK;
  while (code == Z_OK) {
    const std::size_t used = out.size();
    out.resize(used + kChunk);
    // Set anew each round because resize may have moved the buffer.
    stream.next_out = out.data() + used;
    stream.avail_out = static_cast<uInt>(kChunk);
    code = inflate(&stream, Z_NO_FLUSH);
    // Cuts off the unused part of the chunk: 20000 bytes of output arrive as 16384 and then 3616.
    out.resize(used + kChunk - stream.avail_out);
    // No progress with input left means the data ends early.
    if (code == Z_BUF_ERROR || (code == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)) {
      code = Z_DATA_ERROR;
      stream.msg = const_cast<char*>("unexpected end of data");
    }
  }
  Error failure = zlibError("Failed to inflate", code, stream);
  // inflate stops at the end of the first gzip member, so a second member appended to it counts as
  // trailing data.
  const bool trailing = stream.avail_in != 0;
  inflateEnd(&stream);
  if (code != Z_STREAM_END) return failure;
  if (trailing) return Error{"Failed to inflate: data after the end of the gzip stream"};
  // A valid stream with empty contents is an error too, so compressing an empty buffer gives data
  // this function refuses.
  if (out.empty()) return Error{"Failed to inflate: no data inside"};
  return out;
}

}  // namespace platform
