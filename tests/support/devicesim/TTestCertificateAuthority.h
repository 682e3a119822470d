#pragma once

#include "tests/support/devicesim/TTempFolder.h"

#include <filesystem>

// A certificate authority made at test time, and one server certificate it signed for 127.0.0.1 and
// localhost, as PEM files in a temp folder: the HTTPS download server uses the server pair, and a
// client that is to trust it is given CaFile().
class TTestCertificateAuthority
{
public:
    TTestCertificateAuthority();

    std::filesystem::path CaFile() const { return FFolder.Path() / "ca.pem"; }
    std::filesystem::path CertificateFile() const { return FFolder.Path() / "server.pem"; }
    std::filesystem::path KeyFile() const { return FFolder.Path() / "server.key"; }

private:
    TTempFolder FFolder{"devicesim-ca"};
};
