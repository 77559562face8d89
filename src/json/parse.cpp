/*
 * Reads JSON text by recursive descent, in one forward pass over the bytes. A single parser
 * template serves three results: a Value, a TextNode tree that keeps positions, and a Skipped
 * reading that builds nothing but checks the same grammar. A parsing step that fails records a
 * message and the end of what was read, then returns false; its callers pass that straight up, so
 * the first failure ends the reading. The public functions at the end choose the result type and
 * whether text after the value is refused.
 */
#include "json/parse.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <system_error>
#include <type_traits>

#include "json/long_string_room.hpp"
#include "json/string_scan.hpp"

namespace json {

// Makes the members read_object_members notes: no one else may, so that a member's value is
// always text the reader has checked.
struct MemberNoting {
  static MemberText note(std::string key, std::string_view value) {
    return MemberText(std::move(key), value);
  }
};

namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedListEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectEnd = "expected `,` or `}`";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kLoneTrailingSurrogate = "lone trailing surrogate in hex escape";
constexpr const char* kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kInvalidUtf8 = "invalid UTF-8 in string";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The -1 for a character that is not a hex digit is what parse_hex4 tests for.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point that is not a surrogate, which parse_unicode_escape makes sure of. The lead
// byte carries the top bits and each further byte six more: U+20AC becomes E2 82 AC.
template <class Text>
void append_utf8(std::uint32_t cp, Text& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (cp >> 6)),
                          static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 2);
  } else if (cp < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (cp >> 12)),
                          static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 4);
  }
}

// For a validated number token that std::from_chars found out of range: whether its
// magnitude is below 1 (so it underflows to zero) rather than beyond the largest double.
bool underflows(std::string_view token) {
  std::size_t i = token[0] == '-' ? 1 : 0;
  std::int64_t integer_digits = 0;
  std::int64_t leading = -1;  // index among all mantissa digits of the first non-zero one
  std::int64_t digit_index = 0;
  bool in_fraction = false;
  for (; i < token.size() && token[i] != 'e' && token[i] != 'E'; ++i) {
    if (token[i] == '.') {
      in_fraction = true;
      continue;
    }
    if (leading < 0 && token[i] != '0') leading = digit_index;
    ++digit_index;
    if (!in_fraction) ++integer_digits;
  }
  std::int64_t exponent = 0;
  bool negative_exponent = false;
  if (i < token.size()) {
    ++i;
    if (token[i] == '+' || token[i] == '-') negative_exponent = token[i++] == '-';
    for (; i < token.size(); ++i) {
      // Capped so that an exponent with very many digits cannot overflow; one step past the cap
      // reaches about 10^13, well inside 64 bits.
      exponent = std::min<std::int64_t>(exponent * 10 + (token[i] - '0'), 1'000'000'000'000);
    }
  }
  if (negative_exponent) exponent = -exponent;
  // The sum is the power of ten of the first non-zero digit. For 0.5e-400 there is 1 integer digit
  // and the 5 has index 1, so 1 - 1 - 1 - 400 = -401 is negative and the number underflows; for
  // 1e400 the sum is 400. A token of zeros alone does not get here, since zero is in range.
  return integer_digits - 1 - leading + exponent < 0;
}

// Where a reading that builds nothing puts the characters of a string.
struct DiscardedText {
  void append(const char*, const char*) {}
  void append(const char*, std::size_t) {}
  void push_back(char) {}
};

// The node of a reading that only checks the text and, for read_object_members, notes the
// members of the outermost object.
struct Skipped {};

// One parser serves one text and one run: position, depth and error state are not reset. It keeps
// pointers into the text, which must outlive it. kTree, kSkip and kValue pick the branches for the
// result type at compile time.
template <class Node>
class Parser {
 public:
  explicit Parser(std::string_view text, ObjectMembers* noted = nullptr,
                  std::string_view inner_key = {})
      : begin_(text.data()),
        p_(begin_),
        end_(begin_ + text.size()),
        line_start_(begin_),
        noted_(noted),
        inner_key_(inner_key) {}

  // The length of the value at the start of the text, blanks before it included.
  std::optional<std::size_t> run_prefix() {
    // What follows the value is left to the caller, as CheckedText::check shows: for "[1] x" the
    // length is 3.
    Node root;
    if (!parse_value(root)) return std::nullopt;
    return static_cast<std::size_t>(p_ - begin_);
  }

  std::expected<Node, ParseError> run() {
    Node root;
    if (parse_value(root)) {
      skip_blanks();
      // Blanks may follow the value but nothing else, so "1 2" is refused at the 2.
      if (p_ == end_) return root;
      fail(kTrailingCharacters, p_ + 1);
    }
    return std::unexpected(ParseError{error_message_, position_of_error()});
  }

 private:
  static constexpr bool kTree = std::is_same_v<Node, TextNode>;
  static constexpr bool kSkip = std::is_same_v<Node, Skipped>;
  static constexpr bool kValue = std::is_same_v<Node, Value>;

  // Records the failure; `consumed` is one past the last byte read when it was found.
  bool fail(const char* message, const char* consumed) {
    error_message_ = message;
    error_end_ = consumed;
    return false;
  }
  // A failure found on the byte at p_, or at the end of the text.
  bool fail_here(const char* message) { return fail(message, p_ < end_ ? p_ + 1 : p_); }

  // Recounts from the start of the text rather than using line_, which only skip_blanks advances:
  // a raw line feed inside a string is refused after it counts as read, and the position is then
  // column 0 of the next line. Columns count bytes, and the cost is paid only on failure.
  Position position_of_error() const {
    Position position;
    const char* line_start = begin_;
    for (const char* q = begin_; q < error_end_; ++q) {
      if (*q == '\n') {
        ++position.line;
        line_start = q + 1;
      }
    }
    position.column = static_cast<std::size_t>(error_end_ - line_start);
    return position;
  }

  // Tokens never span a line feed, so the line tracked by skip_blanks holds for them.
  Position here() const { return {line_, static_cast<std::size_t>(p_ - line_start_)}; }

  // The only place that advances line_ and line_start_. A line feed consumed anywhere else would
  // give every later here() the wrong line.
  void skip_blanks() {
    while (p_ < end_) {
      const char c = *p_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n') {
        ++p_;
        ++line_;
        line_start_ = p_;
      } else {
        break;
      }
    }
  }

  // Puts a finished scalar into the result. A tree node also gets its end, so this must run after
  // p_ has passed the token.
  void set_scalar(Node& out, Value value) {
    if constexpr (kSkip) {
      static_cast<void>(out);
      static_cast<void>(value);
    } else if constexpr (kTree) {
      out.kind = value.kind();
      out.scalar = std::move(value);
      out.end = here();
    } else {
      out = std::move(value);
    }
  }

  bool parse_value(Node& out) {
    skip_blanks();
    if (p_ == end_) return fail(kEofValue, p_);
    switch (*p_) {
      case '"': {
        if constexpr (kSkip) {
          DiscardedText discarded;
          return parse_string(discarded);
        } else {
          // The node is made a string first and the characters are read straight into it, which
          // spares a temporary.
          std::string* target;
          if constexpr (kTree) {
            out.kind = Kind::kString;
            out.scalar = std::string();
            target = &out.scalar.as_string();
          } else {
            out = std::string();
            target = &out.as_string();
          }
          if (!parse_string(*target)) return false;
          if constexpr (kTree) out.end = here();
          return true;
        }
      }
      case '{':
        return parse_object(out);
      case '[':
        return parse_array(out);
      case 't':
        if (!parse_literal("true")) return false;
        set_scalar(out, Value(true));
        return true;
      case 'f':
        if (!parse_literal("false")) return false;
        set_scalar(out, Value(false));
        return true;
      case 'n':
        if (!parse_literal("null")) return false;
        set_scalar(out, Value());
        return true;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return parse_number(out);
      default:
        return fail_here(kExpectedValue);
    }
  }

  // The first letter is already matched by parse_value. What follows the word is not looked at
  // here: for "truex" this succeeds, and the x is refused by whoever reads next.
  bool parse_literal(std::string_view word) {
    ++p_;
    for (std::size_t i = 1; i < word.size(); ++i, ++p_) {
      if (p_ == end_) return fail(kEofValue, p_);
      if (*p_ != word[i]) return fail_here(kExpectedIdent);
    }
    return true;
  }

  // Checks the grammar by hand first, so from_chars only sees a valid JSON token. Integers that
  // fit 64 bits stay exact; a fraction, an exponent, a magnitude too large or -0 goes on to the
  // double path.
  bool parse_number(Node& out) {
    const char* const start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return fail(kEofValue, p_);
    std::uint64_t magnitude = 0;
    bool too_long = false;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && is_digit(*p_)) return fail_here(kInvalidNumber);
    } else if (is_digit(*p_)) {
      constexpr std::uint64_t kLimit = UINT64_MAX / 10;  // 1844674407370955161
      do {
        const auto digit = static_cast<std::uint64_t>(*p_ - '0');
        // Tests before multiplying, as unsigned overflow would wrap unnoticed.
        // 18446744073709551615 still fits: at its last digit magnitude equals kLimit and the digit
        // is 5. A last digit of 6 sets too_long, which stays set and makes magnitude irrelevant.
        if (magnitude > kLimit || (magnitude == kLimit && digit > UINT64_MAX % 10)) {
          too_long = true;
        } else {
          magnitude = magnitude * 10 + digit;
        }
        ++p_;
      } while (p_ < end_ && is_digit(*p_));
    } else {
      return fail_here(kInvalidNumber);
    }
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ == end_) return fail(kEofValue, p_);
      if (!is_digit(*p_)) return fail_here(kInvalidNumber);
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return fail(kEofValue, p_);
      if (!is_digit(*p_)) return fail_here(kInvalidNumber);
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (integer && !too_long) {
      if (!negative) {
        set_scalar(out, Value(magnitude));
        return true;
      }
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      // Zero is left out so that "-0" keeps its sign as the double -0.0. The magnitude 2^63 is
      // handled apart because it has no positive int64_t counterpart to negate;
      // -9223372036854775809 is one beyond and becomes a double.
      if (magnitude != 0 && magnitude <= kMinMagnitude) {
        const std::int64_t value =
            magnitude == kMinMagnitude ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
        set_scalar(out, Value(value));
        return true;
      }
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(start, p_, value);
    // A magnitude too small for a double becomes a signed zero; only one too large is an error.
    if (ec == std::errc::result_out_of_range) {
      if (!underflows(std::string_view(start, static_cast<std::size_t>(p_ - start)))) {
        return fail(kNumberOutOfRange, p_);
      }
      value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != p_) {
      return fail(kInvalidNumber, p_);
    }
    set_scalar(out, Value(value));
    return true;
  }

  // p_ is at the opening quote; on success it is just past the closing one.
  template <class Text>
  bool parse_string(Text& out) {
    // Ordinary bytes and checked UTF-8 sequences gather in a run that is appended in one piece at
    // an escape or at the closing quote, so run moves only after an escape.
    constexpr bool kKept = std::is_same_v<Text, std::string>;
    ++p_;
    const char* run = p_;
    for (;;) {
      p_ = detail::next_run_end<detail::RunEnd::EscapedOrNonAscii>(p_, end_);
      if (p_ == end_) return fail(kEofString, p_);
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if constexpr (kKept) {
          // An empty out means no escape came before, as each one adds at least a byte, so this
          // run is the whole string and its length is exact.
          if (out.empty()) detail::reserve_with_room(out, static_cast<std::size_t>(p_ - run));
        }
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c == '\\') {
        if constexpr (kKept) {
          // Room for the first run and a little beyond, since the rest of the length is not known
          // yet.
          if (out.empty()) out.reserve(static_cast<std::size_t>(p_ - run) + 16);
        }
        out.append(run, p_);
        ++p_;
        if (!parse_escape(out)) return false;
        run = p_;
      } else if (c < 0x20) {
        return fail_here(kControlCharacter);
      } else if (!skip_utf8_sequence()) {
        return false;
      }
    }
  }

  // p_ is at a byte >= 0x80; accepts exactly the well-formed UTF-8 sequences.
  bool skip_utf8_sequence() {
    const auto lead = static_cast<unsigned char>(*p_);
    std::size_t continuation;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuation = 2;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuation = 3;
      if (lead == 0xF0) low = 0x90;   // no overlong forms
      if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
      return fail_here(kInvalidUtf8);
    }
    ++p_;
    // low and high are narrowed for the first continuation byte only and go back to 80..BF after
    // it. ED A0 80, which would encode U+D800, fails at A0, above the 9F limit.
    for (std::size_t i = 0; i < continuation; ++i, ++p_) {
      if (p_ == end_) return fail(kInvalidUtf8, p_);
      const auto c = static_cast<unsigned char>(*p_);
      if (c < low || c > high) return fail_here(kInvalidUtf8);
      low = 0x80;
      high = 0xBF;
    }
    return true;
  }

  // p_ is just past a backslash.
  template <class Text>
  bool parse_escape(Text& out) {
    if (p_ == end_) return fail(kEofString, p_);
    // p_ has already passed the letter, so the default case reports it as the last byte read.
    const char e = *p_++;
    switch (e) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        return parse_unicode_escape(out);
      default:
        return fail(kInvalidEscape, p_);
    }
  }

  bool parse_hex4(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      if (p_ == end_) return fail(kEofString, p_);
      const int digit = hex_value(*p_);
      if (digit < 0) return fail_here(kInvalidEscape);
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // p_ is just past "\u".
  template <class Text>
  bool parse_unicode_escape(Text& out) {
    std::uint32_t cp;
    if (!parse_hex4(cp)) return false;
    // A trailing half is valid only right after a leading one, and the next branch reads such a
    // pair together.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(kLoneTrailingSurrogate, p_);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      for (const char expected : {'\\', 'u'}) {
        if (p_ == end_) return fail(kEofString, p_);
        if (*p_ != expected) return fail_here(kLoneLeadingSurrogate);
        ++p_;
      }
      std::uint32_t low;
      if (!parse_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail(kLoneLeadingSurrogate, p_);
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(cp, out);
    return true;
  }

  // p_ is still on the opening bracket when the limit is tested, so the error points at the
  // bracket that went too deep. A container that fails does not call leave(); depth_ is then of no
  // further use, as a failure ends the reading.
  bool enter() {
    if (++depth_ > kMaxDepth) return fail_here(kRecursionLimit);
    ++p_;
    return true;
  }

  void leave(Node& out) {
    --depth_;
    if constexpr (kTree) out.end = here();
  }

  // Elements and members of the open containers of a Value parse, innermost last: each
  // container takes its children from the top in one exact allocation when it closes.
  struct Scratch {
    std::vector<Value> elements;
    std::vector<Object::Member> members;
  };

  bool parse_array(Node& out) {
    if (!enter()) return false;
    if (kValue && scratch_.elements.capacity() == 0) scratch_.elements.reserve(16);
    // An index, not an iterator, because nested containers may make the vector grow. In [1,[2,3]]
    // the inner array starts at base 1, takes 2 and 3 when it closes and cuts the vector back to
    // one element, after which the outer array pushes the inner one.
    [[maybe_unused]] const std::size_t base = scratch_.elements.size();
    skip_blanks();
    if (p_ == end_) return fail(kEofList, p_);
    if (*p_ != ']') {
      for (;;) {
        if constexpr (kSkip) {
          if (!parse_value(out)) return false;
        } else if constexpr (kTree) {
          if (!parse_value(out.elements.emplace_back())) return false;
        } else {
          // Read into a local first: a reference into scratch_.elements could dangle when a nested
          // array pushes to it.
          Value element;
          if (!parse_value(element)) return false;
          scratch_.elements.push_back(std::move(element));
        }
        skip_blanks();
        if (p_ == end_) return fail(kEofList, p_);
        if (*p_ == ']') break;
        if (*p_ != ',') return fail_here(kExpectedListEnd);
        ++p_;
        skip_blanks();
        // Reached only after a comma, so [1,] is a trailing comma, while [,] fails in parse_value
        // as a missing value.
        if (p_ < end_ && *p_ == ']') return fail_here(kTrailingComma);
      }
    }
    ++p_;
    if constexpr (kTree) {
      out.kind = Kind::kArray;
    } else if constexpr (kValue) {
      auto first = scratch_.elements.begin() + static_cast<std::ptrdiff_t>(base);
      out = Array(std::make_move_iterator(first), std::make_move_iterator(scratch_.elements.end()));
      scratch_.elements.erase(first, scratch_.elements.end());
    }
    leave(out);
    return true;
  }

  bool parse_object(Node& out) {
    if (!enter()) return false;
    if (kValue && scratch_.members.capacity() == 0) scratch_.members.reserve(16);
    // read_object_members notes the members of the outermost object, and of the object that is
    // the value of its inner key.
    const bool outermost = kSkip && depth_ == 1 && noted_ != nullptr;
    // in_inner_ is set only when noted_ is not null, so the second branch may use noted_. Depth 2
    // means that the inner key's value is itself the object; an object inside an array there is at
    // depth 3 and is not noted.
    std::vector<MemberText>* const noting =
        outermost ? &noted_->members
                  : (kSkip && in_inner_ && depth_ == 2 ? &noted_->inner_members : nullptr);
    [[maybe_unused]] const std::size_t base = scratch_.members.size();
    skip_blanks();
    if (p_ == end_) return fail(kEofObject, p_);
    if (*p_ != '}') {
      for (bool first = true;; first = false) {
        // p_ is short of the end here: the check before the loop covers the first key, and the one
        // after the comma covers the later ones.
        if (*p_ != '"') return fail_here(!first && *p_ == '}' ? kTrailingComma : kKeyMustBeString);
        std::string key;
        if constexpr (kSkip) {
          DiscardedText discarded;
          // Only a key that will be noted is stored. It is stored unescaped, so an inner key
          // written with escapes still matches.
          if (noting != nullptr ? !parse_string(key) : !parse_string(discarded)) return false;
        } else {
          if (!parse_string(key)) return false;
        }
        // Pushed once per member, before its value, so key_ends and members share their indexes.
        if constexpr (kTree) out.key_ends.push_back(here());
        skip_blanks();
        if (p_ == end_) return fail(kEofObject, p_);
        if (*p_ != ':') return fail_here(kExpectedColon);
        ++p_;
        if constexpr (kSkip) {
          skip_blanks();
          // Taken after the blanks, and p_ stops right behind the value, so the noted span has no
          // blanks around it.
          const char* const value_begin = p_;
          // A repeated inner key: its last value counts, as with parse.
          if (outermost) {
            in_inner_ = !inner_key_.empty() && key == inner_key_;
            if (in_inner_) {
              // If the last value of the key is not an object, the list stays empty.
              noted_->inner_members.clear();
              noted_->inner_members.reserve(8);
            }
          }
          const bool parsed = parse_value(out);
          if (outermost) in_inner_ = false;
          if (!parsed) return false;
          if (noting != nullptr) {
            noting->push_back(MemberNoting::note(
                std::move(key),
                std::string_view(value_begin, static_cast<std::size_t>(p_ - value_begin))));
          }
        } else if constexpr (kTree) {
          TextNode& value = out.members.emplace_back(std::move(key), TextNode()).second;
          if (!parse_value(value)) return false;
        } else {
          Value value;
          if (!parse_value(value)) return false;
          scratch_.members.emplace_back(std::move(key), std::move(value));
        }
        skip_blanks();
        if (p_ == end_) return fail(kEofObject, p_);
        if (*p_ == '}') break;
        if (*p_ != ',') return fail_here(kExpectedObjectEnd);
        ++p_;
        skip_blanks();
        if (p_ == end_) return fail(kEofValue, p_);
      }
    }
    ++p_;
    if constexpr (kTree) {
      out.kind = Kind::kObject;
    } else if constexpr (kValue) {
      auto first = scratch_.members.begin() + static_cast<std::ptrdiff_t>(base);
      // from_unsorted receives the members in text order, with repeated keys still among them.
      out = Object::from_unsorted(std::vector<Object::Member>(
          std::make_move_iterator(first), std::make_move_iterator(scratch_.members.end())));
      scratch_.members.erase(first, scratch_.members.end());
    }
    leave(out);
    return true;
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  const char* line_start_;
  std::size_t line_ = 1;
  std::size_t depth_ = 0;
  const char* error_message_ = "";
  const char* error_end_ = nullptr;
  Scratch scratch_;
  ObjectMembers* const noted_;  // where read_object_members notes members, or null
  const std::string_view inner_key_;
  bool in_inner_ = false;  // reading the value of the outermost object's inner key
};

}  // namespace

TextNode::TextNode() = default;
TextNode::TextNode(const TextNode&) = default;
TextNode::TextNode(TextNode&&) noexcept = default;
TextNode& TextNode::operator=(const TextNode&) = default;
TextNode& TextNode::operator=(TextNode&&) noexcept = default;
TextNode::~TextNode() = default;

std::string ParseError::text() const {
  std::string out = message;
  out.append(" at line ").append(std::to_string(position.line));
  out.append(" column ").append(std::to_string(position.column));
  return out;
}

std::expected<Value, ParseError> parse(std::string_view text) { return Parser<Value>(text).run(); }

std::expected<TextNode, ParseError> parse_text_tree(std::string_view text) {
  return Parser<TextNode>(text).run();
}

std::optional<ObjectMembers> read_object_members(std::string_view text,
                                                 std::string_view inner_key) {
  // Only an object has members; whether the text holds one shows in its first byte.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // This also settles an empty or all-blank text without starting a parser.
  if (first == std::string_view::npos || text[first] != '{') return std::nullopt;
  ObjectMembers noted;
  noted.members.reserve(8);  // the messages it reads have a few members: one allocation, not three
  Parser<Skipped> parser(text, &noted, inner_key);
  // A failure, text after the object included, drops the members noted so far, so the caller gets
  // all of them or none.
  if (!parser.run()) return std::nullopt;
  return noted;
}

std::optional<std::size_t> value_length(std::string_view text) {
  return Parser<Skipped>(text).run_prefix();
}

// Moves keys and scalars out of the node and drops the positions. Objects are built through
// from_unsorted as in a direct parse, so both ways treat repeated keys alike. The recursion goes
// as deep as the node is nested, which for a parsed tree is at most kMaxDepth.
Value to_value(TextNode node) {
  switch (node.kind) {
    case Kind::kArray: {
      Array elements;
      elements.reserve(node.elements.size());
      for (TextNode& element : node.elements) elements.push_back(to_value(std::move(element)));
      return elements;
    }
    case Kind::kObject: {
      std::vector<Object::Member> members;
      members.reserve(node.members.size());
      for (auto& [key, value] : node.members) {
        members.emplace_back(std::move(key), to_value(std::move(value)));
      }
      return Object::from_unsorted(std::move(members));
    }
    default:
      return std::move(node.scalar);
  }
}

}  // namespace json
