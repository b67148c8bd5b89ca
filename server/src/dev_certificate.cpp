/*
 * Makes and maintains a local certificate authority and a server certificate signed by it, for
 * running without a certificate of one's own. ensure_dev_certificate reuses what is on disk when
 * it still fits together and lasts long enough, and otherwise issues new files. Issuing runs from
 * a fresh key through building and signing the certificate and encoding both as PEM to replacing
 * the files one by one. OpenSSL objects are held by owning pointers, and failures become error
 * results through tls_error, which also empties OpenSSL's error queue. A separate check describes
 * why a given certificate is outside its validity period.
 */
#include <orl/server/dev_certificate.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace orl::server {
namespace {

namespace fs = std::filesystem;

// The free function is a template argument, so the deleter has no state and the pointers need no
// function pointer of their own.
template <class T, void (*F)(T*)>
struct deleter {
  void operator()(T* p) const { F(p); }
};
using x509_ptr = std::unique_ptr<X509, deleter<X509, X509_free>>;
using key_ptr = std::unique_ptr<EVP_PKEY, deleter<EVP_PKEY, EVP_PKEY_free>>;
using bio_ptr = std::unique_ptr<BIO, deleter<BIO, BIO_free_all>>;
using bn_ptr = std::unique_ptr<BIGNUM, deleter<BIGNUM, BN_free>>;
using ext_ptr = std::unique_ptr<X509_EXTENSION, deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// A CA is reused only while more than server_days remain, so this one is replaced after about 3650
// - 397 = 3253 days.
constexpr long ca_days = 3650;
// Browsers refuse server certificates valid for longer than 398 days.
constexpr long server_days = 397;
// A server certificate is renewed at the first start with 30 days or less remaining, that is from
// about day 367 of its 397.
constexpr long renew_before_days = 30;

// Reports the oldest queued OpenSSL error, usually the closest to the cause, and drops the rest so
// that a later failure does not show them.
orl::unexpected tls_error(const std::string& what) {
  std::string message = "certificate: " + what;
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    message += " (" + std::string(buf) + ")";
  }
  ERR_clear_error();
  return orl::fail(error_kind::engine, message);
}

// Writes through a temporary file and a rename, so a crash never leaves half a key behind.
result<void> write_file(const fs::path& path, const std::string& text, mode_t mode) {
  fs::path tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    return orl::fail(error_kind::io, "cannot write " + tmp.string() + ": " + std::strerror(errno));
  }
  // A failed write leaves no partial temporary file behind.
  auto failed = [&](const std::string& why) {
    ::unlink(tmp.c_str());
    return orl::fail(error_kind::io, "cannot write " + path.string() + ": " + why);
  };
  // write may take only part of the text: if 200 of 300 bytes go out, the next round sends 100
  // from offset 200. An interrupted call is simply repeated.
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is taken before close, which may overwrite errno.
      std::string why = n == 0 ? "short write" : std::strerror(errno);
      ::close(fd);
      return failed(why);
    }
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename, or a power loss could leave the final name
  // pointing at incomplete content.
  if (::fsync(fd) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return failed(why);
  }
  if (::close(fd) != 0) return failed(std::strerror(errno));
  std::error_code ec;
  // The temporary file is in the same directory, so the rename stays on one file system and
  // replaces an older file in a single step.
  fs::rename(tmp, path, ec);
  if (ec) return failed("cannot rename " + tmp.string() + ": " + ec.message());
  return {};
}

// write gets a memory BIO and must return 1 on success, as the PEM_write_bio functions do. The
// buffer belongs to the BIO and has no terminating zero, so it is copied by length before the BIO
// is freed.
template <class Write>
result<std::string> to_pem(Write write) {
  bio_ptr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return tls_error("cannot encode PEM");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

// Reads the first certificate in the file; further ones, such as a chain, are ignored.
result<x509_ptr> load_certificate(const fs::path& path) {
  bio_ptr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) return tls_error("cannot read " + path.string());
  x509_ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return tls_error("cannot parse " + path.string());
  return cert;
}

result<key_ptr> load_key(const fs::path& path) {
  bio_ptr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) return tls_error("cannot read " + path.string());
  key_ptr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return tls_error("cannot parse " + path.string());
  return key;
}

result<key_ptr> new_key() {
  key_ptr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return tls_error("cannot make a P-256 key");
  return key;
}

// Whether the certificate is valid now and will still be after the given days. X509_cmp_time
// returns 0 for a date it cannot read, which fails both comparisons, so such a certificate counts
// as not valid.
bool valid_for_days(X509* cert, long days) {
  std::time_t later = std::time(nullptr) + days * 24 * 3600;
  return X509_cmp_time(X509_get0_notAfter(cert), &later) > 0 &&
         X509_cmp_current_time(X509_get0_notBefore(cert)) < 0;
}

// The context names the issuer and subject certificates, from which values such as "hash" and
// "keyid" are computed. X509_add_ext stores a copy, so ext still frees its own object.
result<void> add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ext_ptr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return tls_error(std::string("cannot add extension ") + OBJ_nid2sn(nid));
  }
  return {};
}

// A certificate for subject_key, signed by issuer_key; a self-signed one when issuer is null.
result<x509_ptr> make_certificate(EVP_PKEY* subject_key, const char* common_name, long days,
                                  X509* issuer, EVP_PKEY* issuer_key, bool is_ca) {
  x509_ptr cert(X509_new());
  if (!cert) return tls_error("cannot allocate a certificate");
  // Extensions are allowed only in version 3 certificates.
  X509_set_version(cert.get(), X509_VERSION_3);
  bn_ptr serial(BN_new());
  // At most 127 random bits keep the serial positive and within 16 bytes, below the 20 that X.509
  // allows. Random serials also keep a reissued certificate distinct from its predecessor under
  // the same issuer name.
  if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    return tls_error("cannot make a serial number");
  }
  // An hour of slack for clocks that run behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Counted from now, not from the start date, so the whole period is 397 days and one hour, still
  // under the browsers' limit.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Orlendis development"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-signed certificate is its own signer, so its subject name must be complete before it is
  // copied as the issuer name.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (X509_set_pubkey(cert.get(), subject_key) != 1) return tls_error("cannot set the public key");

  // The identifier is a hash of the public key, which therefore has to be set first. The authority
  // identifier is copied from the issuer's and left out when self-signed.
  auto ok = add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (ok && issuer) ok = add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  if (ok && is_ca) {
    // A path length of 0 lets this CA sign server certificates but no further CAs.
    ok = add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    if (ok) ok = add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else if (ok) {
    ok = add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    if (ok) ok = add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    if (ok) ok = add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    if (ok) {
      // Clients match the host against these names, not the common name, so the certificate fits
      // only connections to this machine by localhost or a loopback address.
      ok = add_extension(cert.get(), signer, NID_subject_alt_name,
                         "DNS:localhost,IP:127.0.0.1,IP:::1");
    }
  }
  if (!ok) return orl::unexpected(ok.error());
  // Signing comes last because the signature covers everything set above. X509_sign returns the
  // signature's length, or 0 on failure.
  if (X509_sign(cert.get(), issuer_key ? issuer_key : subject_key, EVP_sha256()) <= 0) {
    return tls_error("cannot sign the certificate");
  }
  return cert;
}

// Owns both halves of a pair and can only be moved; issue borrows one as the signer.
struct certified_key {
  x509_ptr cert;
  key_ptr key;
};

// Makes a new key with a certificate for it (signed by issuer, or self-signed when issuer is null)
// and writes both, the key first and readable by its owner only.
result<certified_key> issue(const fs::path& cert_path, const fs::path& key_path,
                            const char* common_name, long days, const certified_key* issuer,
                            bool is_ca) {
  auto key = new_key();
  if (!key) return orl::unexpected(key.error());
  auto cert = make_certificate(key->get(), common_name, days, issuer ? issuer->cert.get() : nullptr,
                               issuer ? issuer->key.get() : nullptr, is_ca);
  if (!cert) return orl::unexpected(cert.error());
  // Both texts are encoded before either file is written, so an encoding failure leaves the
  // existing pair untouched.
  auto key_pem = to_pem([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key->get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  auto cert_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, cert->get()); });
  if (!key_pem) return orl::unexpected(key_pem.error());
  if (!cert_pem) return orl::unexpected(cert_pem.error());
  // If only the key gets written, an older certificate no longer matches it; the next start
  // notices the mismatch and issues a new pair.
  if (auto w = write_file(key_path, *key_pem, 0600); !w) return orl::unexpected(w.error());
  if (auto w = write_file(cert_path, *cert_pem, 0644); !w) return orl::unexpected(w.error());
  return certified_key{std::move(*cert), std::move(*key)};
}

// The existing CA when it is whole and valid long enough to sign a new server certificate.
result<certified_key> load_ca(const fs::path& cert_path, const fs::path& key_path) {
  auto cert = load_certificate(cert_path);
  if (!cert) return orl::unexpected(cert.error());
  auto key = load_key(key_path);
  if (!key) return orl::unexpected(key.error());
  if (X509_check_private_key(cert->get(), key->get()) != 1) return tls_error("CA key mismatch");
  // The CA must outlast any certificate it signs now: with 400 days left it is kept, with 390 it
  // is replaced.
  if (!valid_for_days(cert->get(), server_days)) return tls_error("CA expires soon");
  return certified_key{std::move(*cert), std::move(*key)};
}

// Missing or unreadable files mean "not usable" rather than an error, since the caller can issue
// new ones. The signature is checked against the current CA's key, so a certificate from a
// replaced CA is turned down.
bool server_certificate_usable(const fs::path& cert_path, const fs::path& key_path, X509* ca) {
  auto cert = load_certificate(cert_path);
  auto key = load_key(key_path);
  ERR_clear_error();
  if (!cert || !key) return false;
  key_ptr ca_key(X509_get_pubkey(ca));
  return ca_key && X509_check_private_key(cert->get(), key->get()) == 1 &&
         X509_verify(cert->get(), ca_key.get()) == 1 &&
         valid_for_days(cert->get(), renew_before_days);
}

}  // namespace

// The CA is settled first because the server certificate depends on it. On return, created tells
// whether anything was issued, and ca_replaced holds the reason an existing CA was given up.
result<tls_files> ensure_dev_certificate(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return orl::fail(error_kind::io, "cannot create " + dir.string() + ": " + ec.message());
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);

  tls_files files{dir / "server.pem", dir / "server-key.pem", dir / "ca.pem", false, {}};
  fs::path ca_key_path = dir / "ca-key.pem";

  auto ca = load_ca(files.ca_certificate, ca_key_path);
  ERR_clear_error();
  if (!ca) {
    std::error_code exists_ec;
    // Separates a first start, where neither file exists and ca_replaced stays empty, from a CA
    // that is present but cannot be used.
    if (fs::exists(files.ca_certificate, exists_ec) || fs::exists(ca_key_path, exists_ec)) {
      files.ca_replaced = ca.error().message;
    }
    ca =
        issue(files.ca_certificate, ca_key_path, "Orlendis development CA", ca_days, nullptr, true);
    if (!ca) return orl::unexpected(ca.error());
    files.created = true;
  }

  // A CA made just now cannot have signed the server certificate on disk, so the check is skipped
  // and a new one is issued.
  if (!files.created &&
      server_certificate_usable(files.certificate, files.private_key, ca->cert.get())) {
    return files;
  }
  auto server = issue(files.certificate, files.private_key, "localhost", server_days, &*ca, false);
  if (!server) return orl::unexpected(server.error());
  files.created = true;
  return files;
}

// An empty result means only that no date problem was found; it is also the answer for a file that
// cannot be read or parsed.
std::optional<std::string> certificate_validity_problem(const fs::path& pem) {
  auto cert = load_certificate(pem);
  ERR_clear_error();
  if (!cert) return std::nullopt;
  auto text = [](const ASN1_TIME* t) {
    bio_ptr bio(BIO_new(BIO_s_mem()));
    if (!bio || ASN1_TIME_print(bio.get(), t) != 1) return std::string("an unreadable date");
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(len));
  };
  const ASN1_TIME* not_after = X509_get0_notAfter(cert->get());
  const ASN1_TIME* not_before = X509_get0_notBefore(cert->get());
  // The comparison returns 0 for a malformed date, so both tests include it and report a problem
  // instead of passing over it.
  if (X509_cmp_current_time(not_after) <= 0) return "expired on " + text(not_after);
  if (X509_cmp_current_time(not_before) >= 0) return "not valid before " + text(not_before);
  return std::nullopt;
}

}  // namespace orl::server
