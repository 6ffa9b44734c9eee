/*
 * Turns libssh's error strings into plain sentences that say what failed and what to try.
 * plainSSHError recognises a text by its fixed wording: it handles name lookup, timeout, clean
 * close and banner failures itself, then asks negotiationText, disconnectText and socketText in
 * turn. Each of those returns nullopt for a text that is not its kind, which lets the next one
 * try, and a text none of them claims is returned unchanged. The views cut along the way point
 * into the caller's text, while the results are strings of their own.
 */
#include "ssh/error_text.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "core/quote_text.h"

namespace brenvik::ssh {
namespace {

// Short, as the dashboard's header shows it too; its sshd log says why.
constexpr std::string_view kClosedText = "the host closed the connection";

// How many of the host's algorithms a negotiation failure names.
constexpr std::size_t kOfferShown = 3;

// The casts to unsigned char matter: the cctype functions are undefined for a negative char, which
// a byte of UTF-8 text can be.
std::string lowerFirst(std::string_view text) {
  std::string out(text);
  // Only a capital followed by lower case: "Name or ..." but not "DNS ...".
  if (out.size() > 1 && std::isupper(static_cast<unsigned char>(out[0])) != 0 &&
      std::islower(static_cast<unsigned char>(out[1])) != 0) {
    out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  }
  return out;
}

// The view changes only on a match, so after a failed try it is still whole for the next test; the
// || chain in socketText depends on that.
bool removePrefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// What each negotiated method is called in plain words, and the sshd_config
// keyword that sets the host's side of it.
struct MethodName {
  std::string_view libssh;  // libssh's name, or its start
  std::string_view plain;
  std::string_view keyword;
};

// Matched with starts_with from the top, first hit wins. The trailing space in a name lets one row
// cover both directions, such as "mac algo client->server" and "mac algo server->client".
constexpr std::array<MethodName, 5> kMethodNames{{
    {"kex algos", "key exchange method", "KexAlgorithms"},
    {"server host key algo", "host key type", "HostKeyAlgorithms"},
    {"encryption ", "cipher", "Ciphers"},
    {"mac algo ", "message authentication code (MAC)", "MACs"},
    {"compression algo ", "compression method", "Compression"},
}};

// The host's offer without the pseudo-algorithms that only announce
// extensions (ext-info-s, kex-strict-s-v00@openssh.com), a few names shown.
std::string briefOffer(std::string_view list) {
  std::vector<std::string_view> names;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    // An empty name, as left by two commas in a row, is skipped too, so it neither shows nor
    // counts towards "more".
    if (!name.empty() && !name.starts_with("ext-info-") && !name.starts_with("kex-strict-")) {
      names.push_back(name);
    }
    // Must stop here on the last name: npos + 1 wraps to 0, so the line below would remove nothing
    // and the loop would never end.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (names.empty()) return "nothing";
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kOfferShown; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  // Five usable names give "a, b, c and 2 more"; exactly three give no suffix.
  if (names.size() > kOfferShown) out += " and " + std::to_string(names.size() - kOfferShown) + " more";
  return out;
}

// "kex error : no match for method M: server [S], client [C]"
std::optional<std::string> negotiationText(std::string_view text) {
  if (!removePrefix(text, "kex error : no match for method ")) return std::nullopt;
  const std::size_t colon = text.find(": server [");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view method = text.substr(0, colon);
  std::string_view rest = text.substr(colon + std::string_view(": server [").size());
  // Only the host's list is used, the client's is ignored. If the closing bracket is missing, find
  // gives npos and the rest of the text is taken.
  const std::string_view offer = rest.substr(0, rest.find(']'));

  // Starts as libssh's own name for the method, so one that the table lacks is still named; its
  // keyword stays empty and the sshd_config hint is left out.
  std::string plain(method);
  std::string_view keyword;
  for (const MethodName& name : kMethodNames) {
    if (method.starts_with(name.libssh)) {
      plain = name.plain;
      keyword = name.keyword;
      break;
    }
  }
  std::string out = "brenvik and the host share no " + plain + " (the host offers " + briefOffer(offer) + ")";
  if (!keyword.empty()) out += "; see " + std::string(keyword) + " in its sshd_config";
  return out;
}

// "Received SSH_MSG_DISCONNECT: 2:Too many authentication failures"
std::optional<std::string> disconnectText(std::string_view text) {
  if (!removePrefix(text, "Received SSH_MSG_DISCONNECT")) return std::nullopt;
  // Both removals are optional, hence the ignored results. The example above shrinks to "2:Too
  // many authentication failures", and the cut at the first colon then drops the reason code.
  // Later colons stay part of the reason.
  removePrefix(text, ":");
  removePrefix(text, " ");
  const std::size_t colon = text.find(':');
  const std::string_view reason = colon == std::string_view::npos ? text : text.substr(colon + 1);
  if (reason.find("Too many authentication failures") != std::string_view::npos) {
    return "the host closed the connection after too many failed logins (its MaxAuthTries): offer fewer "
           "keys, e.g. name the one to use with -i";
  }
  // The host may send a code without any words, as in "11:", which leaves nothing to quote.
  if (reason.empty()) return std::string(kClosedText);
  return "the host closed the connection: " + std::string(reason);
}

// The system's error texts that libssh passes on for the socket.
std::optional<std::string> socketText(std::string_view text) {
  struct Known {
    std::string_view cause;
    std::string_view plain;
  };
  static constexpr std::array<Known, 7> kKnown{{
      {"Connection refused",
       "connection refused: nothing listens on that port; check the port (-p) and that sshd runs on the "
       "host"},
      {"Connection timed out",
       "no answer from the host in time; check the address, the port and any firewall in between"},
      {"No route to host", "no route to the host; check the address and the network"},
      {"Network is unreachable",
       "the network of that address is unreachable; check the address and the network"},
      {"Connection reset by peer", "the host reset the connection"},
      {"Broken pipe", kClosedText},
      {"disconnected", kClosedText},
  }};
  // At most one of the two prefixes is removed, as || stops at the first success. A text with
  // neither is compared as it stands.
  removePrefix(text, "Socket error: ") || removePrefix(text, "Failed to connect: ");
  for (const Known& known : kKnown) {
    // The whole text must be equal: a known cause with more words around it is not replaced, so
    // its detail is not lost.
    if (text == known.cause) return std::string(known.plain);
  }
  return std::nullopt;
}

}  // namespace

std::string plainSSHError(std::string_view libsshText) {
  std::string_view text = libsshText;
  if (text.empty()) return "the connection failed and libssh gave no reason";

  // Works on a copy of the view, so the tests further down still see the full text when this
  // prefix does not match.
  if (std::string_view host = text; removePrefix(host, "Failed to resolve hostname ")) {
    // "web1 (Name or service not known)"
    std::string_view cause;
    const std::size_t open = host.rfind(" (");
    if (open != std::string_view::npos && host.ends_with(')')) {
      // The 3 stands for " (" and ")". For "web1 (Name or service not known)" open is 4 and the
      // size 32, so the cause is the 25 characters from position 6.
      cause = host.substr(open + 2, host.size() - open - 3);
      host = host.substr(0, open);
    }
    std::string out = "cannot resolve host name " + quoteText(host);
    if (!cause.empty()) out += " (" + lowerFirst(cause) + ")";
    return out + "; check the name or ~/.ssh/config";
  }
  if (text.starts_with("Timeout connecting to ")) {
    return "no answer from the host in time; check the address, the port and any firewall in between";
  }
  if (text == "Connection correctly closed but no disconnect message") return std::string(kClosedText);
  if (std::string_view banner = text; removePrefix(banner, "No version of SSH protocol usable (banner: ")) {
    // Drops just the one parenthesis that closes libssh's "(banner: "; one that belongs to the
    // banner itself stays.
    if (banner.ends_with(')')) banner.remove_suffix(1);
    return "the host does not speak SSH 2 (it greeted with " + quoteText(banner) + "); check the port (-p)";
  }
  if (auto plain = negotiationText(text)) return *plain;
  if (auto plain = disconnectText(text)) return *plain;
  if (auto plain = socketText(text)) return *plain;
  return std::string(libsshText);
}

}  // namespace brenvik::ssh
