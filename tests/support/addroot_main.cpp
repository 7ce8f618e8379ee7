// Windows test helper: adds a certificate (PEM file) to the machine's trusted
// root store, so that the program under Wine trusts a loopback test server.
// (Wine keeps that store in the registry of the prefix, beside the host's
// certificates; a program's CertOpenSystemStore "ROOT" reads it.)
//   vesk-addroot CERT.pem
// Prints nothing and ends 0 on success; 1 with a message otherwise.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Aufruf: vesk-addroot CERT.pem\n");
    return 1;
  }
  FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::fprintf(stderr, "%s nicht lesbar\n", argv[1]);
    return 1;
  }
  std::string pem;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) pem.append(buf, n);
  std::fclose(f);
  DWORD len = 0;
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &len, nullptr, nullptr)) {
    std::fprintf(stderr, "kein PEM-Zertifikat\n");
    return 1;
  }
  std::vector<BYTE> der(len);
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &len, nullptr, nullptr);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (!store) {
    std::fprintf(stderr, "ROOT-Speicher nicht zu öffnen (%lu)\n", GetLastError());
    return 1;
  }
  bool ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), len, CERT_STORE_ADD_REPLACE_EXISTING,
                                             nullptr);
  DWORD err = GetLastError();
  CertCloseStore(store, 0);
  if (!ok) {
    std::fprintf(stderr, "Zertifikat nicht aufgenommen (%lu)\n", err);
    return 1;
  }
  return 0;
}
