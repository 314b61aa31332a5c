/*
 * Renders a message as indented text, one line for each plain value, with submessages in braces.
 * TextWriter walks fields, kinds and slots in step; the slot's C++ type picks the value overload
 * and the kind decides how the value is read. A submessage calls message again one level deeper,
 * so indentation follows the recursion. Unset fields and empty arrays print nothing.
 * apmProtoTextFormat then puts the caller's margin before each finished line.
 */
#include "measurement/wire/NANOTextFormat.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/foundation/Utf8.h"

namespace measurement {

namespace {

// Collects the text of one message, a line a field.
class TextWriter {
 public:
  void message(const NANOMessageInfo& info) {
    const auto fields = info.type().fieldInfos();
    // The size check covers an info whose slots were moved away: it prints as empty instead of
    // reading past the end.
    for (std::size_t index = 0; index < fields.size() && index < info.slots().size(); ++index) {
      field(fields[index], info.kinds()[index], info.slots()[index]);
    }
  }

  std::string take() { return std::move(text_); }

 private:
  void field(const NANOFieldInfo& field, int32_t kind, const NANOSlot& slot) {
    const int32_t type = kind & NANOKindTypeMask;
    if (const auto* array = std::get_if<NANOArray>(&slot)) {
      std::visit([&](const auto& elements) {
        for (const auto& element : elements) value(field, type, element);
      }, *array);
      return;
    }
    std::visit([&](const auto& held) {
      using Held = std::decay_t<decltype(held)>;
      if constexpr (std::is_same_v<Held, NANOSubmessage>) {
        // Unwraps the holder so that a single submessage takes the same overload as an element of
        // a repeated one.
        value(field, type, held.info());
      } else if constexpr (!std::is_same_v<Held, std::monostate> && !std::is_same_v<Held, NANOArray>) {
        value(field, type, held);
      }
    }, slot);
  }

  void value(const NANOFieldInfo& field, int32_t, const NANOMessageInfo& submessage) {
    piece(std::string(field.name) + " {");
    ++depth_;
    message(submessage);
    --depth_;
    piece("}");
  }

  void value(const NANOFieldInfo& field, int32_t type, uint64_t cell) {
    std::string text;
    switch (type) {
      case NANOKindBool: text = cell ? "true" : "false"; break;
      case NANOKindEnum:
      // The low 32 bits carry the value: a cell of 0xFFFFFFFF prints as -1 here and as 4294967295
      // for NANOKindUInt32.
      case NANOKindInt32: text = std::to_string(static_cast<int32_t>(static_cast<uint32_t>(cell))); break;
      case NANOKindUInt32: text = std::to_string(static_cast<uint32_t>(cell)); break;
      case NANOKindInt64: text = std::to_string(static_cast<int64_t>(cell)); break;
      case NANOKindUInt64: text = std::to_string(cell); break;
      default: return;  // a cell of a kind that holds no numbers
    }
    piece(std::string(field.name) + ": " + text);
  }

  void value(const NANOFieldInfo& field, int32_t type, float number) {
    if (type == NANOKindFloat) piece(std::string(field.name) + ": " + decimal(number));
  }

  void value(const NANOFieldInfo& field, int32_t type, double number) {
    if (type == NANOKindDouble) piece(std::string(field.name) + ": " + decimal(number));
  }

  void value(const NANOFieldInfo& field, int32_t type, const std::string& bytes) {
    if (type != NANOKindString && type != NANOKindBytes) return;
    // Well-formed strings keep their non-ASCII characters; bytes fields and ill-formed strings get
    // octal escapes instead.
    piece(std::string(field.name) + ": " +
          quoted(bytes, type == NANOKindString && platform::utf8::isValid(bytes)));
  }

  template <class Number>
  static std::string decimal(Number number) {
    if (std::isnan(number)) return "nan";
    if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
    char buffer[64];
    // Gives the shortest digits that read back to the same Number, so 0.1f prints as 0.1, not as
    // 0.10000000149011612 as it would after widening to double. A double needs at most 24
    // characters, well within the buffer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
  }

  static std::string quoted(std::string_view bytes, bool keepUtf8) {
    std::string text = "\"";
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      // Here continue moves on to the next byte, while break leads to the range test below.
      switch (c) {
        case '"': text += "\\\""; continue;
        case '\\': text += "\\\\"; continue;
        case '\n': text += "\\n"; continue;
        case '\r': text += "\\r"; continue;
        case '\t': text += "\\t"; continue;
        default: break;
      }
      if ((byte >= 0x20 && byte < 0x7f) || (keepUtf8 && byte >= 0x80)) {
        text += c;
      } else {
        char octal[5];
        // A fixed three digits keep a following digit from being read as part of the escape: byte
        // 7 before the character 1 gives \0071.
        std::snprintf(octal, sizeof octal, "\\%03o", byte);
        text += octal;
      }
    }
    return text + "\"";
  }

  void piece(const std::string& text) {
    text_.append(static_cast<std::size_t>(depth_) * 2, ' ');
    text_ += text;
    text_ += '\n';
  }

  int depth_ = 0;
  std::string text_;
};

}  // namespace

std::string apmProtoTextFormat(const NANOMessageBase& message, int indent) {
  const NANOMessageInfo* info = message.messageInfo();
  if (info == nullptr) return {};
  TextWriter writer;
  writer.message(*info);
  std::string text = writer.take();
  if (indent <= 0 || text.empty()) return text;
  const std::string margin(static_cast<std::size_t>(indent), ' ');
  std::string indented;
  std::size_t start = 0;
  // Line ends inside strings are escaped and piece ends each line with one, so this loop reaches
  // all of the text.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    indented += margin;
    indented.append(text, start, end - start + 1);
  }
  return indented;
}

}  // namespace measurement
