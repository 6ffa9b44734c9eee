#include "ssh/target.h"

#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <vector>

#include "core/quote_text.h"

namespace brenvik::ssh {

namespace {

constexpr std::string_view kURIScheme = "ssh://";

bool hasControlCharacter(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, bytes of UTF-8 text would be negative without this cast and count as
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

bool isIPv6Literal(std::string_view text) {
  // inet_pton takes a null-terminated string and no zone, so "fe80::1%eth0" is tested as
  // "fe80::1".
  const std::string address(text.substr(0, text.find('%')));  // a zone index may follow
  in6_addr parsed{};
  return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%40" -> "@"; a broken escape is no user name.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be present: "ab%4" has size 4 and its "%" at 2, so 2 + 2 reaches the end
    // and is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigit(text[i + 1]);
    const int low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own increment passes the "%".
    i += 2;
  }
  return out;
}

// Reads one target, once: read() moves target_ out at the end. The typed text and the local user
// are only views, so their owners must outlive the reader.
class TargetReader {
 public:
  TargetReader(std::string_view typed, std::string_view localUser) : typed_(typed), localUser_(localUser) {}

  Result<Target> read() {
    std::string_view rest = typed_;
    const bool uri = rest.starts_with(kURIScheme);
    if (uri) {
      rest.remove_prefix(kURIScheme.size());
      if (rest.ends_with('/')) rest.remove_suffix(1);
      if (rest.find('/') != std::string_view::npos) return refuse("an ssh:// target takes no path");
    }

    // The last "@" splits, so "a@b@web01" gives user "a@b" and host "web01".
    const size_t at = rest.rfind('@');
    if (at == std::string_view::npos) {
      target_.user = localUser_;
      if (target_.user.empty()) return refuse("no user name given, and the local one is unknown");
    } else {
      std::string_view user = rest.substr(0, at);
      if (uri) {
        // Parameters are cut before decoding, so an escaped semicolon (%3B) stays part of the
        // name.
        user = user.substr(0, user.find(';'));
        std::optional<std::string> decoded = percentDecode(user);
        if (!decoded) return refuse("broken %-escape in the user name");
        target_.user = std::move(*decoded);
      } else {
        target_.user = std::string(user);
      }
      if (target_.user.empty()) return refuse("empty user name before \"@\"");
      target_.userTyped = true;
      rest.remove_prefix(at + 1);
    }
    // Runs after percent-decoding, so a control character written as "%0A" is caught too; the
    // local default name passes the same check.
    if (target_.user.starts_with('-') || hasControlCharacter(target_.user)) {
      return refuse("the user name " + quoteText(target_.user) + " is not valid");
    }

    if (Status host = readHostAndPort(rest, uri); !host) return std::unexpected(host.error());
    return std::move(target_);
  }

 private:
  // Fills in target_.host and, when one is given, target_.port from the text after the user.
  Status readHostAndPort(std::string_view rest, bool uri) {
    std::string_view portText;
    bool hasPort = false;
    if (rest.starts_with('[')) {
      const size_t close = rest.find(']');
      if (close == std::string_view::npos) return refuse("\"[\" without \"]\"");
      target_.host = std::string(rest.substr(0, close + 1));
      std::string_view after = rest.substr(close + 1);
      if (!after.empty()) {
        if (!after.starts_with(':')) return refuse("unexpected text after \"]\"");
        portText = after.substr(1);
        hasPort = true;
      }
      // The brackets are stored with the host, so size 2 means "[]".
      if (target_.host.size() == 2) return refuse("no host name in \"[]\"");
    } else {
      const size_t colon = rest.find(':');
      // A bare "2001:db8::1" is all host. In a URI the first colon always starts the port, so an
      // IPv6 literal there needs brackets.
      if (colon == std::string_view::npos || (!uri && isIPv6Literal(rest))) {
        target_.host = std::string(rest);
      } else if (uri) {
        target_.host = std::string(rest.substr(0, colon));
        portText = rest.substr(colon + 1);
        hasPort = true;
      } else {
        return refuse("a port goes in -p, or in ssh://user@host:port or [host]:port");
      }
      if (target_.host.empty()) return refuse("no host name");
    }
    // Checked without the outer brackets, since the refused characters include "[" and "]"; one
    // left inside, as in "[[::1]", still fails.
    const std::string name = dialHost(target_.host);
    if (name.starts_with('-') || hasControlCharacter(name) ||
        name.find_first_of(" []/@") != std::string::npos) {
      return refuse("the host name " + quoteText(target_.host) + " is not valid");
    }
    // A separate flag tells "no port" from an empty one: "[web01]:" reaches parsePort with empty
    // text and is refused.
    if (hasPort) {
      Result<std::uint16_t> port = parsePort(portText);
      if (!port) return std::unexpected(port.error());
      target_.port = *port;
    }
    return {};
  }

  std::unexpected<Error> refuse(std::string_view why) const {
    return fail("invalid target " + quoteText(typed_) + ": " + std::string(why));
  }

  std::string_view typed_;
  std::string_view localUser_;
  Target target_;
};

}  // namespace

Result<Target> parseTarget(std::string_view target, std::string_view localUser) {
  return TargetReader(target, localUser).read();
}

Result<Target> parseTarget(std::string_view target) {
  Result<std::string> user = localUserName();
  // A failed lookup becomes an empty default, which is an error only if the target names no user.
  // The view stays valid because user lives until the call returns.
  return parseTarget(target, user ? std::string_view(*user) : std::string_view());
}

Result<std::uint16_t> parsePort(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so the end check refuses "22x"; a number
  // too large for unsigned is reported through ec. Signs are refused, leading zeros are not.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
    // Plain digits such as 70000 appear bare in the message; other text is quoted.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    return fail("invalid port " + (digits ? std::string(text) : quoteText(text)) + ": must be 1\u201365535");
  }
  return static_cast<std::uint16_t>(value);
}

Result<std::string> localUserName() {
  // The strings in entry point into this buffer, so the name is copied out before returning.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  // getpwuid_r returns 0 with a null result when the uid has no entry, so rc alone isn't enough.
  if (rc != 0 || found == nullptr || found->pw_name == nullptr || *found->pw_name == '\0') {
    return fail("no user name for uid " + std::to_string(getuid()));
  }
  return std::string(found->pw_name);
}

std::string dialHost(std::string_view typedHost) {
  // The size check keeps a lone "[" from being cut; "[]" yields an empty string.
  if (typedHost.size() >= 2 && typedHost.front() == '[' && typedHost.back() == ']') {
    return std::string(typedHost.substr(1, typedHost.size() - 2));
  }
  return std::string(typedHost);
}

}  // namespace brenvik::ssh
