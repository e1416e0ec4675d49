/*
 * Hashes bytes two ways: SHA-256 through OpenSSL's EVP calls, and a small hand-written FNV-1a.
 * Both SHA-256 functions take a ready context from one helper, feed it, finalise it and turn the
 * raw digest into hex text. The file variant reports a failure as an error chain, while the
 * in-memory variant has only its returned string to signal one.
 */
#include "tools/digest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <openssl/evp.h>

#include "tools/unique_fd.hpp"

namespace vellix::tools {
namespace {

struct ContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

std::string hex(const unsigned char* digest, unsigned len) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    // High half first, so the byte 0xa3 becomes "a3".
    out.push_back(digits[digest[i] >> 4]);
    out.push_back(digits[digest[i] & 0x0f]);
  }
  return out;
}

// Null when either allocation or initialisation fails, so callers need a single test before the
// first update.
Context new_sha256() {
  Context ctx(EVP_MD_CTX_new());
  if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
  return ctx;
}

}  // namespace

Result<std::string> sha256_file(const std::filesystem::path& path, std::uint64_t limit) {
  const std::string context = "hashing " + path.string();
  // Non-blocking: a FIFO put at a source's name must not hang us before it
  // is refused.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return with_context(ErrorChain::from_errno(errno), context);
  struct stat st {};
  // Checks the open descriptor rather than the path, so the file tested is the file read.
  if (::fstat(fd.get(), &st) != 0) return with_context(ErrorChain::from_errno(errno), context);
  if (!S_ISREG(st.st_mode)) return with_context(ErrorChain("not a regular file"), context);
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    return with_context(ErrorChain("larger than the limit"), context);
  }
  Context ctx = new_sha256();
  if (!ctx) return with_context(ErrorChain("SHA-256 unavailable"), context);
  std::array<unsigned char, 64 * 1024> buf{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return with_context(ErrorChain::from_errno(errno), context);
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n)) != 1) {
      return with_context(ErrorChain("SHA-256 update failed"), context);
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
    return with_context(ErrorChain("SHA-256 final failed"), context);
  }
  return hex(digest, len);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  Context ctx = new_sha256();
  if (!ctx || EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
    // A real digest has 64 characters, so an empty string can only mean that OpenSSL failed.
    return std::string();
  }
  return hex(digest, len);
}

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : bytes) {
    // XOR before multiply is what makes this the 1a variant; the product wraps modulo 2^64, and
    // empty input returns the starting value.
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace vellix::tools
