// The HTTP client over real TLS: an `openssl s_server` on loopback with certificates from a throw-away
// authority made for this run.
#include "util/crypto.h"
#include "util/http.h"
#include "util/testing.h"
#include "util/tls_testing.h"

#include <gtest/gtest.h>

namespace fy::http {
namespace {

using fy::testing::CertKey;
using fy::testing::TlsServer;

struct Identity {
  CertKey files;
  std::string der;
};

// Made once for the suite: issuing takes a few openssl runs.
struct Pki {
  CertKey ca;          // the authority the clients are told to trust
  Identity server;     // from the authority, for localhost and 127.0.0.1
  Identity elsewhere;  // from the authority, for a name the tests never connect to
  Identity selfSigned; // for localhost and 127.0.0.1 too, but known to no authority
};

Result<Pki> makePki(const std::filesystem::path& dir) {
  fy::testing::TestPki issuer(dir);
  auto make = [&](const std::string& name, const std::vector<std::string>& names,
                  const CertKey* ca) -> Result<Identity> {
    Identity id;
    id.files = FY_TRY(issuer.server(name, names, ca));
    id.der = FY_TRY(issuer.der(id.files));
    return id;
  };
  Pki p;
  p.ca = FY_TRY(issuer.authority("ca"));
  p.server = FY_TRY(make("server", {"DNS:localhost", "IP:127.0.0.1"}, &p.ca));
  p.elsewhere = FY_TRY(make("elsewhere", {"DNS:elsewhere.invalid"}, &p.ca));
  p.selfSigned = FY_TRY(make("self", {"DNS:localhost", "IP:127.0.0.1"}, nullptr));
  return p;
}

class TlsClient : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<fy::testing::TempDir>();
    pki_ = std::make_unique<Result<Pki>>(makePki(dir_->path()));
  }
  static void TearDownTestSuite() {
    pki_.reset();
    dir_.reset();
  }
  void SetUp() override { ASSERT_TRUE(*pki_) << pki_->error().text; }

  static const Pki& pki() { return **pki_; }
  static const std::filesystem::path& dir() { return dir_->path(); }

  static ClientOptions trusting(bool ca) {
    ClientOptions o;
    o.timeout = std::chrono::milliseconds(5000); // a handshake that hangs must not stall the suite
    if (ca) o.caFile = pki().ca.cert.string();
    return o;
  }

private:
  inline static std::unique_ptr<fy::testing::TempDir> dir_;
  inline static std::unique_ptr<Result<Pki>> pki_;
};

bool contains(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

TEST_F(TlsClient, SpeaksTls12AndLaterOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> serverFlags;
    const char* legacyProbe; // s_client flag proving the server really offers that old version
    const char* negotiated;  // what the status page must show on success
  };
  const std::vector<Case> cases = {
      {"tls1.2 only", {"-tls1_2"}, nullptr, "TLSv1.2, Cipher is"},
      {"tls1.3 only", {"-tls1_3"}, nullptr, "TLSv1.3, Cipher is"},
      {"any version", {}, nullptr, "TLSv1.3, Cipher is"},
      // OpenSSL 3 offers 1.1 only at security level 0.
      {"tls1.1 only", {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, "-tls1_1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = TlsServer::start(dir(), pki().server.files, c.serverFlags);
    ASSERT_TRUE(server) << server.error().text;
    Client client(trusting(true));
    auto r = client.send({.url = server->url()});
    if (c.negotiated) {
      ASSERT_TRUE(r) << r.error().text << "\n" << server->log();
      EXPECT_EQ(r->status, 200);
      EXPECT_PRED2(contains, r->body, c.negotiated);
      continue;
    }
    ASSERT_FALSE(r) << r->body;
    // OpenSSL 3 at its default security level would also give up on 1.1, but only later, over the server's
    // legacy signature; the protocol-version alert shows that the client never offered 1.1 at all.
    EXPECT_PRED2(contains, r.error().text, "protocol version");
    EXPECT_PRED2(contains, r.error().text, server->url());
    // Without this the refusal could come from a server that is simply broken.
    auto probe =
        fy::testing::runOpenssl({"s_client", "-connect", "127.0.0.1:" + std::to_string(server->port()),
                                 c.legacyProbe, "-cipher", "DEFAULT:@SECLEVEL=0", "-brief"},
                                dir());
    ASSERT_TRUE(probe) << probe.error().text;
    EXPECT_PRED2(contains, *probe, "Protocol version: TLSv1.1");
  }
}

TEST_F(TlsClient, TrustsOnlyTheGivenAuthorityForTheRightName) {
  struct Case {
    const char* name;
    Identity Pki::*identity;
    bool trustCA;
    std::string bind;    // where the server listens
    std::string urlHost; // what the client asks for
    const char* error;   // nullptr: success
  };
  const std::vector<Case> cases = {
      {"name in the certificate", &Pki::server, true, "127.0.0.1", "localhost", nullptr},
      {"address in the certificate", &Pki::server, true, "127.0.0.1", "127.0.0.1", nullptr},
      {"system store only", &Pki::server, false, "127.0.0.1", "localhost", "certificate"},
      {"certificate for another name", &Pki::elsewhere, true, "127.0.0.1", "localhost", "name"},
      {"address not in the certificate", &Pki::server, true, "127.0.0.2", "127.0.0.2", "name"},
      {"self-signed", &Pki::selfSigned, true, "127.0.0.1", "localhost", "certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = TlsServer::start(dir(), (pki().*c.identity).files, {}, c.bind);
    ASSERT_TRUE(server) << server.error().text;
    Client client(trusting(c.trustCA));
    auto r = client.send({.url = server->url(c.urlHost)});
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().text << "\n" << server->log();
      EXPECT_EQ(r->status, 200);
      continue;
    }
    ASSERT_FALSE(r) << r->body;
    EXPECT_PRED2(contains, r.error().text, c.error);
    EXPECT_EQ(r.error().text.find("sSL"), std::string::npos) << r.error().text; // "SSL" stays as written
  }
}

TEST_F(TlsClient, CertCheckHasTheFinalSay) {
  struct Case {
    const char* name;
    Identity Pki::*identity;
    bool trustCA;
    Identity Pki::*pinned; // the hook accepts exactly this leaf
    bool ok;
    bool chainValid; // what the hook must have been told
  };
  const std::vector<Case> cases = {
      {"pinned self-signed", &Pki::selfSigned, false, &Pki::selfSigned, true, false},
      {"pin of another certificate", &Pki::selfSigned, false, &Pki::server, false, false},
      {"refuses what the authority vouches for", &Pki::server, true, &Pki::selfSigned, false, true},
      {"pin and authority agree", &Pki::server, true, &Pki::server, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = TlsServer::start(dir(), (pki().*c.identity).files);
    ASSERT_TRUE(server) << server.error().text;
    std::vector<CertInfo> seen;
    ClientOptions opts = trusting(c.trustCA);
    const std::string pin = sha256Hex((pki().*c.pinned).der);
    opts.certCheck = [&](const CertInfo& info) {
      seen.push_back(info);
      return sha256Hex(info.leafDer) == pin;
    };
    Client client(std::move(opts));
    auto r = client.send({.url = server->url()});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].chainValid, c.chainValid);
    // The hook gets the server's own certificate, not the authority's.
    EXPECT_EQ(seen[0].leafDer, (pki().*c.identity).der);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().text << "\n" << server->log();
      EXPECT_EQ(r->status, 200);
    } else {
      ASSERT_FALSE(r) << r->body;
      EXPECT_PRED2(contains, r.error().text, "certificate");
    }
  }
}

// A pinned key stands in for the authority and the name: the hook that accepts a certificate made for
// another name lets the request through only when it is told it decides alone.
TEST_F(TlsClient, CertCheckOnlyReplacesTheNameCheck) {
  struct Case {
    const char* name;
    bool hook;     // a hook accepting exactly the served leaf
    bool onlyHook; // certCheckOnly
    bool ok;
  };
  const std::vector<Case> cases = {
      {"hook, name still checked", true, false, false},
      {"hook decides alone", true, true, true},
      {"no hook: the flag alone opens nothing", false, true, false},
  };
  auto server = TlsServer::start(dir(), pki().elsewhere.files);
  ASSERT_TRUE(server) << server.error().text;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOptions opts = trusting(true);
    opts.certCheckOnly = c.onlyHook;
    if (c.hook) opts.certCheck = [&](const CertInfo& info) { return info.leafDer == pki().elsewhere.der; };
    Client client(std::move(opts));
    auto r = client.send({.url = server->url()});
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().text << "\n" << server->log();
      EXPECT_EQ(r->status, 200);
    } else {
      ASSERT_FALSE(r) << r->body;
      EXPECT_PRED2(contains, r.error().text, "name");
    }
  }
  // A refusal by the hook is told apart from every other failure, even when it decides alone.
  ClientOptions opts = trusting(false);
  opts.certCheckOnly = true;
  opts.certCheck = [](const CertInfo&) { return false; };
  Client refusing(std::move(opts));
  auto r = refusing.send({.url = server->url()});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::CertRefused)) << r.error().text;
}

// s_server closes the connection after each answer, so every request is a new handshake; one that resumed
// the earlier session would never show the certificate to the hook.
TEST_F(TlsClient, CertCheckIsAskedOnEveryConnection) {
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    SCOPED_TRACE(version);
    auto server = TlsServer::start(dir(), pki().server.files, {version});
    ASSERT_TRUE(server) << server.error().text;

    // The server does offer resumption, so the pinned client below is really tested.
    Client plain(trusting(true));
    auto first = plain.send({.url = server->url()});
    ASSERT_TRUE(first) << first.error().text;
    auto again = plain.send({.url = server->url()});
    ASSERT_TRUE(again) << again.error().text;
    ASSERT_PRED2(contains, again->body, "Reused, TLSv1.");

    int asked = 0;
    ClientOptions opts = trusting(true);
    opts.certCheck = [&](const CertInfo& info) {
      ++asked;
      return info.leafDer == pki().server.der;
    };
    Client pinned(std::move(opts));
    for (int i = 1; i <= 2; ++i) {
      auto r = pinned.send({.url = server->url()});
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_PRED2(contains, r->body, "New, TLSv1.");
      EXPECT_EQ(asked, i);
    }
  }
}

} // namespace
} // namespace fy::http
