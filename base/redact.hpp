// Keeping secrets out of the log: every line the log writes goes through
// Redact first, so a password that reaches an error text or a field (a
// server's message quoting a statement, a connection string) is written as
// "***". Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace morvane::log {

// A text never to be written as it is: a password, a passphrase, a token.
// Texts shorter than kMinSecretLength are left to the patterns below: masking
// every "ab" would leave the log unreadable.
void AddSecret(std::string_view secret);
constexpr size_t kMinSecretLength = 4;

// The text with every known secret replaced by "***", and the values of
// what looks like a password or token: the literal of `IDENTIFIED BY '...'`
// (also `IDENTIFIED WITH plugin BY/AS`), `PASSWORD '...'`, `PASSWORD = '...'`,
// `PASSWORD('...')`, `SET PASSWORD FOR u = '...'`; `password=`, `pwd=`,
// `token=`, `secret=`, `passphrase=` key values (quoted or up to the next
// blank, '&' or ';'); and the password of a URL's `user:password@`.
std::string Redact(std::string_view text);

}  // namespace morvane::log
