#include "tests/support/devicesim/TTestCertificateAuthority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

struct TKeyDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TCertificateDeleter
{
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct TFileCloser
{
    void operator()(FILE* file) const { fclose(file); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyDeleter>;
using TCertificate = std::unique_ptr<X509, TCertificateDeleter>;

void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate authority: cannot ") + what);
}

// The authority signs with P-256; the server's key is RSA, since busybox's small TLS client (the
// device's downloads) agrees on no suite with an EC server key.
TKey MakeKey(bool rsa)
{
    TKey key(rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
    Check(key != nullptr, "make a key");
    return key;
}

// A certificate for key, signed by issuerKey under issuer (itself when issuer is null).
TCertificate MakeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer,
                             EVP_PKEY* issuerKey, const std::vector<std::pair<int, const char*>>& extensions)
{
    TCertificate certificate(X509_new());
    Check(certificate != nullptr, "make a certificate");
    X509* cert = certificate.get();
    // The value 2 means an X.509 version 3 certificate, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour in the past for seven days, so a verifier whose clock lags by less than
    // an hour still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test device"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    // For the self-signed authority, both the issuer name and the extension context's issuer are
    // the certificate itself.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        Check(extension != nullptr, "make a certificate extension");
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    Check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "sign a certificate");
    return certificate;
}

std::unique_ptr<FILE, TFileCloser> OpenForWriting(const std::filesystem::path& path)
{
    std::unique_ptr<FILE, TFileCloser> file(fopen(path.c_str(), "wb"));
    Check(file != nullptr, "write a PEM file");
    return file;
}

} // namespace

TTestCertificateAuthority::TTestCertificateAuthority()
{
    const TKey caKey = MakeKey(false);
    const TCertificate ca = MakeCertificate(caKey.get(), "Test device CA", 1, nullptr, caKey.get(),
                                            {{NID_basic_constraints, "critical,CA:TRUE"},
                                             {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                             {NID_subject_key_identifier, "hash"}});
    const TKey serverKey = MakeKey(true);
    // The server's "keyid:always" authority key identifier is taken from the issuer's subject key
    // identifier, which the authority certificate got through "hash".
    const TCertificate server = MakeCertificate(serverKey.get(), "127.0.0.1", 2, ca.get(), caKey.get(),
                                                {{NID_basic_constraints, "critical,CA:FALSE"},
                                                 {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                                                 {NID_ext_key_usage, "serverAuth"},
                                                 {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                                 {NID_authority_key_identifier, "keyid:always"}});
    // Each FILE from OpenForWriting lives until the end of its full expression, so every file is
    // closed right after its write.
    Check(PEM_write_X509(OpenForWriting(CaFile()).get(), ca.get()) == 1, "write the CA certificate");
    Check(PEM_write_X509(OpenForWriting(CertificateFile()).get(), server.get()) == 1,
          "write the certificate");
    // With no cipher and no passphrase, the key is written as unencrypted PEM.
    Check(PEM_write_PrivateKey(OpenForWriting(KeyFile()).get(), serverKey.get(), nullptr, nullptr, 0, nullptr,
                               nullptr) == 1,
          "write the key");
}
