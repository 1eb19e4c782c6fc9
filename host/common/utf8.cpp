#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace kestrolin {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at the start of `s`, or 0 with `*bad` set to the length of
// the maximal subpart (at least 1) that must be replaced.
size_t sequence_length(std::string_view s, size_t* bad) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = b(0);
  if (lead < 0x80) return 1;
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (size_t i = 1; i <= need; ++i) {
    const bool in_range =
        i < s.size() && (i == 1 ? (b(i) >= lo && b(i) <= hi) : (b(i) >= 0x80 && b(i) <= 0xBF));
    if (!in_range) {
      *bad = i;
      return 0;
    }
  }
  return need + 1;
}

uint32_t code_point(std::string_view seq) {
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(seq[i])); };
  switch (seq.size()) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<uint8_t>(bytes[i]) < 0x80) {  // a run of ASCII is copied whole
      size_t end = i + 1;
      while (end < bytes.size() && static_cast<uint8_t>(bytes[end]) < 0x80) ++end;
      out.append(bytes.substr(i, end - i));
      i = end;
      continue;
    }
    size_t bad = 0;
    const size_t n = sequence_length(bytes.substr(i), &bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<uint8_t>(bytes[i]) < 0x80) {  // most text is ASCII: no sequence to read
      ++i;
      continue;
    }
    size_t bad = 0;
    const size_t n = sequence_length(bytes.substr(i), &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool is_ascii(std::string_view bytes) {
  // Eight bytes at a time: a comparison's text of several MB is looked at in about a ms.
  size_t i = 0;
  uint64_t high = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  for (; i < bytes.size(); ++i) high |= static_cast<uint8_t>(bytes[i]);
  return (high & 0x8080808080808080ULL) == 0;
}

size_t utf8_sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  size_t bad = 0;
  return sequence_length(bytes, &bad);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // Leading: walk forward over whole sequences.
  size_t start = 0;
  while (start < text.size()) {
    size_t bad = 0;
    const size_t n = sequence_length(text.substr(start), &bad);
    if (n == 0 || !is_white_space(code_point(text.substr(start, n)))) break;
    start += n;
  }
  // Trailing: step back to the lead byte of the last sequence.
  size_t end = text.size();
  while (end > start) {
    size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<uint8_t>(text[lead]) & 0xC0) == 0x80) {
      --lead;
    }
    size_t bad = 0;
    const size_t n = sequence_length(text.substr(lead, end - lead), &bad);
    if (n != end - lead || !is_white_space(code_point(text.substr(lead, n)))) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

}  // namespace kestrolin
