#pragma once
// The throwaway certificate authority of the fake server, made with OpenSSL.

#include <filesystem>
#include <string>

namespace kl::fake_server {

struct TestCa {
  std::filesystem::path dir;  // removed when the process ends
  std::filesystem::path ca_cert;
  std::string server_cert_pem, server_key_pem;
  std::filesystem::path client_cert, client_key;
};

// Made on first use; aborts the process when OpenSSL fails.
const TestCa& test_ca();

}  // namespace kl::fake_server
