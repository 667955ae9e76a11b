#include "device/protocol.h"

#include <algorithm>
#include <asio/ip/address.hpp>
#include <cctype>
#include <charconv>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "common/number.h"

namespace protocol {
namespace {

constexpr std::string_view crlf = "\r\n";

// The whole of `text` as a number in `base`; no sign, prefix or spaces.
template <typename T, typename = std::enable_if_t<std::is_unsigned_v<T>>>
std::optional<T> number(std::string_view text, int base = 10) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// An IPv6 address, with a zone ("%eth0", "%2") of letters, digits, '.', '-' and '_' only, as
// interface names and numbers are: asio would take any bytes there.
bool isIpv6(std::string_view host) {
  const std::size_t percent = host.find('%');
  if (percent != std::string_view::npos) {
    const std::string_view zone = host.substr(percent + 1);
    if (zone.empty() || zone.size() > 15) return false;
    for (char ch : zone)
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '-' && ch != '_')
        return false;
  }
  asio::error_code error;
  asio::ip::make_address_v6(std::string(host), error);
  return !error;
}

}  // namespace

// Checked here, as Windows would also take "1.2.3" for 1.2.0.3 and read "010" as octal.
bool isDottedIpv4(std::string_view host) {
  int parts = 0;
  for (std::size_t start = 0; start <= host.size(); ++parts) {
    const std::size_t end = std::min(host.find('.', start), host.size());
    const std::string_view part = host.substr(start, end - start);
    const auto value = number<unsigned>(part);
    if (!value || *value > 255 || (part.size() > 1 && part.front() == '0')) return false;
    start = end + 1;
  }
  return parts == 4;
}

namespace {

// Whether the resolvers would read `host` as an IPv4 address in one of inet_aton's forms
// ("0x7f.1", "2130706433", "0177.0.0.1"): as the URL standard has it, when its last label is
// decimal digits, or "0x" and hex digits.
bool endsInNumber(std::string_view host) {
  const std::string_view last = host.substr(host.rfind('.') + 1);
  if (startsWith(last, "0x") || startsWith(last, "0X"))
    return last.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos;
  return !last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos;
}

// A name of dot-separated labels of letters, digits and inner hyphens, ended by the root's dot
// when fully qualified ("device.example."); one that ends in a number must be a dotted IPv4
// address, without that dot, as resolvers differ on it there.
bool isHostName(std::string_view host) {
  if (host.size() > 1 && host.back() == '.') {
    host.remove_suffix(1);
    if (endsInNumber(host)) return false;
  }
  if (host.empty() || host.size() > 253) return false;
  if (endsInNumber(host)) return isDottedIpv4(host);
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t end = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char ch : label)
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-') return false;
    start = end + 1;
  }
  return true;
}

std::optional<int> parsePort(std::string_view text, bool listening) {
  if (text.size() > 5) return std::nullopt;
  const auto port = number<unsigned>(text);
  if (!port || *port > 65535 || (*port == 0 && !listening)) return std::nullopt;
  return static_cast<int>(*port);
}

// The quoted text that makes up the whole of `body`, with "" turned into one quote.
std::optional<std::string> unquote(std::string_view body) {
  if (body.size() < 2 || body.front() != '"') return std::nullopt;
  std::string text;
  text.reserve(body.size() - 2);
  for (std::size_t at = 1;;) {
    const std::size_t quote = body.find('"', at);
    if (quote == std::string_view::npos) return std::nullopt;
    text.append(body.data() + at, quote - at);
    if (quote + 1 == body.size()) return text;
    if (body[quote + 1] != '"') return std::nullopt;
    text += '"';
    at = quote + 2;
  }
}

bool isWord(std::string_view body) {
  if (body.empty()) return false;
  for (char ch : body) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= ' ' || byte == 0x7F || ch == '"') return false;
  }
  return true;
}

bool isPrintable(std::string_view text) {
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < ' ' || byte == 0x7F) return false;
  }
  return true;
}

// The body after "ERROR:": "0x<8 hex digits>[ #description]" or a decimal number.
std::optional<Reply> parseError(std::string_view body) {
  Reply reply;
  if (!startsWith(body, "0x") && !startsWith(body, "0X")) {
    const auto code = number<std::uint32_t>(body);
    if (!code) return std::nullopt;
    reply.kind = Reply::gatewayError;
    reply.code = *code;
    return reply;
  }
  body.remove_prefix(2);
  const auto code = number<std::uint32_t>(body.substr(0, 8), 16);
  if (body.size() < 8 || !code || *code == 0 || *code > 0x7FFFFFFF) return std::nullopt;
  body.remove_prefix(8);
  if (!body.empty()) {
    if (!startsWith(body, " #") || !isPrintable(body)) return std::nullopt;
    reply.text = body.substr(2);
  }
  reply.kind = Reply::abort;
  reply.code = *code;
  return reply;
}

}  // namespace

std::string_view withoutBlanks(std::string_view address) {
  address.remove_prefix(std::min(address.find_first_not_of(" \t"), address.size()));
  return address.substr(0, address.find_last_not_of(" \t") + 1);
}

std::optional<Endpoint> parseAddress(std::string_view address, int defaultPort, bool listening) {
  address = withoutBlanks(address);
  std::string_view host = address;
  std::optional<std::string_view> port;
  const std::size_t colon = address.find(':');
  if (startsWith(address, "[")) {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = address.substr(1, close - 1);
    const std::string_view rest = address.substr(close + 1);
    if (!rest.empty() && !startsWith(rest, ":")) return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
    if (!isIpv6(host)) return std::nullopt;
  } else if (colon != std::string_view::npos && address.find(':', colon + 1) != address.npos) {
    if (!isIpv6(host)) return std::nullopt;
  } else {
    if (colon != std::string_view::npos) {
      host = address.substr(0, colon);
      port = address.substr(colon + 1);
    }
    if (!isHostName(host)) return std::nullopt;
  }
  const auto portNumber = port ? parsePort(*port, listening) : defaultPort;
  if (!portNumber) return std::nullopt;
  return Endpoint{std::string(host), *portNumber};
}

std::string formatAddress(const Endpoint& endpoint) {
  const bool ipv6 = endpoint.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

std::optional<unsigned> takeSequence(std::string_view& line) {
  const std::size_t close = line.find("] ");
  if (!startsWith(line, "[") || close == std::string_view::npos || close > 11) return std::nullopt;
  const auto sequence = number<std::uint32_t>(line.substr(1, close - 1));
  if (sequence) line.remove_prefix(close + 2);
  return sequence;
}

std::string formatRead(const ReadRequest& request) {
  std::string line;
  formatRead(request, line);
  return line;
}

void formatRead(const ReadRequest& request, std::string& line) {
  // "[4294967295] r 0xFFFFFFFF -2147483648 vs\r\n" at the most.
  char text[48];
  char* at = text;
  *at++ = '[';
  at = std::to_chars(at, std::end(text), request.sequence).ptr;
  at = std::copy_n("] r ", 4, at);
  at = writeHex(at, static_cast<std::uint32_t>(request.index), 4);
  *at++ = ' ';
  at = std::to_chars(at, std::end(text), request.subindex).ptr;
  at = std::copy_n(" vs\r\n", 5, at);
  line.assign(text, static_cast<std::size_t>(at - text));
}

std::optional<ReadRequest> parseRead(std::string_view line) {
  const auto sequence = takeSequence(line);
  if (!sequence || !startsWith(line, "r 0x")) return std::nullopt;
  line.remove_prefix(4);
  const std::size_t space = line.find(' ');
  const std::string_view index = line.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
  const std::string_view subindex = rest.substr(0, rest.find(' '));
  if (index.size() > 4 || subindex.size() > 3 || rest.substr(subindex.size()) != " vs")
    return std::nullopt;
  const auto indexNumber = number<unsigned>(index, 16);
  const auto subindexNumber = number<unsigned>(subindex);
  if (!indexNumber || !subindexNumber || *subindexNumber > 255) return std::nullopt;
  return ReadRequest{*sequence, static_cast<int>(*indexNumber), static_cast<int>(*subindexNumber)};
}

std::string formatValue(unsigned sequence, std::string_view text) {
  std::string reply = "[" + std::to_string(sequence) + "] \"";
  for (char ch : text) {
    reply += ch;
    if (ch == '"') reply += '"';
  }
  reply += '"';
  reply += crlf;
  return reply;
}

std::string formatAbort(unsigned sequence, std::uint32_t code, std::string_view description) {
  std::string text = "[" + std::to_string(sequence) + "] ERROR:" + hex(code, 8);
  if (!description.empty()) text.append(" #").append(description);
  return text.append(crlf);
}

std::string formatGatewayError(unsigned sequence, unsigned code) {
  return "[" + std::to_string(sequence) + "] ERROR:" + std::to_string(code) + std::string(crlf);
}

std::size_t replyLength(std::string_view bytes) {
  // From CR to CR, memchr finds them many bytes at a time; a CR LF ends the reply where the
  // quotes before it are even in number.
  if (bytes.empty()) return 0;
  bool quoted = false;
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  for (const char* at = begin;;) {
    const char* const cr =
        static_cast<const char*>(std::memchr(at, '\r', static_cast<std::size_t>(end - at)));
    if (!cr) return 0;
    for (const char* quote = at; (quote = static_cast<const char*>(std::memchr(
                                      quote, '"', static_cast<std::size_t>(cr - quote))));
         ++quote)
      quoted = !quoted;
    if (!quoted && cr + 1 != end && cr[1] == '\n')
      return static_cast<std::size_t>(cr - begin) + crlf.size();
    at = cr + 1;
  }
}

std::optional<Reply> parseReply(std::string_view reply) {
  if (reply.empty() || replyLength(reply) != reply.size()) return std::nullopt;
  reply.remove_suffix(crlf.size());
  const auto sequence = takeSequence(reply);
  if (!sequence) return std::nullopt;
  std::optional<Reply> parsed;
  if (startsWith(reply, "\"")) {
    if (auto text = unquote(reply)) parsed = Reply{Reply::value, 0, std::move(*text), 0};
  } else if (startsWith(reply, "ERROR:")) {
    parsed = parseError(reply.substr(6));
  } else if (isWord(reply)) {
    parsed = Reply{Reply::value, 0, std::string(reply), 0};
  }
  if (parsed) parsed->sequence = *sequence;
  return parsed;
}

}  // namespace protocol
