/*
 * Runs the updater from end to end against a local https server and a stand-alone program file in
 * a temporary folder. A test tells the feed what to offer, signs it with a key made for that test,
 * and lets a new Updater check for or install it. Success is judged by the program's bytes, a
 * refusal by the exact message, and in most cases by the folder holding the program and nothing
 * else. The server answers on its own threads, so what it serves is shared with the test under one
 * mutex, and a stalled download has to be released before the feed is destroyed.
 */
#include "update/updater.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <sodium.h>
#include <sys/stat.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace {

using namespace velmar_lib::updater;
using velmar_test::base64;
using velmar_test::read_file;
using velmar_test::SigningKey;
using velmar_test::TempDir;
using velmar_test::write_file;

// A loopback https feed: the manifest and the release file.
class Feed {
public:
    Feed() : certs_(velmar_test::make_test_certificates({"127.0.0.1"})) {
        BIO* cert_bio = BIO_new_mem_buf(certs_.server_cert_pem.data(),
                                        static_cast<int>(certs_.server_cert_pem.size()));
        BIO* key_bio = BIO_new_mem_buf(certs_.server_key_pem.data(),
                                       static_cast<int>(certs_.server_key_pem.size()));
        X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
        server_ = std::make_unique<httplib::SSLServer>(cert, key);
        // The server's TLS context holds its own references to the certificate and the key, so the
        // ones made here can be given back.
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(cert_bio);
        BIO_free(key_bio);
        server_->Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& r) {
            // Handlers run on the server's threads while the test may be changing the offer; the
            // lock keeps a status and its manifest together.
            std::lock_guard lock(mutex_);
            r.status = manifest_status_;
            r.set_content(manifest_, "application/json");
        });
        server_->Get("/download/velmar", [this](const httplib::Request&, httplib::Response& r) {
            std::lock_guard lock(mutex_);
            if (!stall_) {
                r.set_content(release_, "application/octet-stream");
                return;
            }
            // One byte, then nothing until the test lets go: only a deadline ends the wait.
            r.set_chunked_content_provider("application/octet-stream",
                                           [this](std::size_t offset, httplib::DataSink& sink) {
                                               // The provider is called again with the offset moved
                                               // on by what was written: 0 on the first call, 1 on
                                               // the second, which then waits. It runs after the
                                               // handler has returned and dropped its lock, so
                                               // taking the mutex again cannot deadlock.
                                               if (offset == 0) return sink.write("x", 1);
                                               std::unique_lock lock(mutex_);
                                               // Waiting gives the mutex up, so release_download()
                                               // can get in. The condition is tested before
                                               // sleeping, so a release that came earlier is not
                                               // missed.
                                               released_.wait(lock, [this] { return !stall_; });
                                               sink.done();
                                               return true;
                                           });
        });
        // The port is bound before the thread starts, so base() has the real number as soon as the
        // constructor is done.
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // stop() makes the listening call return, which lets the join finish. A provider still waiting
    // in a stalled download would hold it up for good, so a test that stalls must call
    // release_download() first.
    ~Feed() {
        server_->stop();
        thread_.join();
    }

    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const std::string& ca_pem() const { return certs_.ca_pem; }

    // Offers `release` as `version`, with the signature file `signature`.
    void offer(const std::string& version, const std::string& release,
               const std::string& signature) {
        std::lock_guard lock(mutex_);
        release_ = release;
        // The signature file has several lines, so it is packed into base64 to fit a JSON string.
        // The other values go in unescaped: a version with a quote in it would break the manifest.
        manifest_ = R"({"version":")" + version +
                    R"(","notes":"Исправления","pub_date":"2026-12-01T10:00:00Z",)"
                    R"("platforms":{"linux-x86_64":{"url":")" +
                    base() + R"(/download/velmar","signature":")" + base64(signature) + R"("}}})";
    }
    void stall_download() {
        std::lock_guard lock(mutex_);
        stall_ = true;
    }
    void release_download() {
        {
            // The flag changes under the mutex so that a provider between its test and its sleep
            // cannot miss it. The lock ends before the notification, so the woken thread can take
            // it at once.
            std::lock_guard lock(mutex_);
            stall_ = false;
        }
        released_.notify_all();
    }
    void set_manifest(int status, std::string manifest) {
        std::lock_guard lock(mutex_);
        manifest_status_ = status;
        manifest_ = std::move(manifest);
    }
    // The file served for download, changed after it was signed.
    void replace_release(std::string release) {
        std::lock_guard lock(mutex_);
        release_ = std::move(release);
    }

private:
    velmar_test::TestCertificates certs_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    // The server's threads use the mutex and the members below, which are destroyed before server_
    // and thread_; this works because the destructor body has already stopped and joined the
    // threads.
    std::mutex mutex_;
    std::condition_variable released_;
    bool stall_ = false;
    int manifest_status_ = 200;
    std::string manifest_;
    std::string release_;
};

class UpdaterTest : public testing::Test {
protected:
    UpdaterTest() {
        // The member key_ has initialised libsodium by now, so this call returns 1 and not 0; only
        // a negative result is a failure.
        EXPECT_GE(sodium_init(), 0);
        write_file(program(), kOldProgram);
        // Set explicitly, so that the mode does not depend on the umask: the install test expects
        // the new program to have 0755 as well.
        chmod(program().c_str(), 0755);
    }

    std::filesystem::path program() const { return dir_ / "velmar"; }

    Updater updater(const std::string& pubkey) const { return Updater(config(pubkey)); }
    Config config(const std::string& pubkey) const {
        Config config;
        config.endpoint = feed_.base() + "/updates/latest.json";
        config.pubkey = pubkey;
        config.current_version = "1.8.0";
        config.executable = program();
        // The feed's certificate comes from an authority made for the test, which no system store
        // knows.
        config.test_ca_pem = feed_.ca_pem();
        return config;
    }
    Updater updater() const { return updater(key_.pubkey_setting()); }

    // Only the program itself is left in its folder.
    void expect_no_leftovers() const {
        // The loop alone would pass on an empty folder; the count catches a program that has
        // vanished.
        int entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            ++entries;
            EXPECT_EQ(entry.path(), program());
        }
        EXPECT_EQ(entries, 1);
    }

    static constexpr const char* kOldProgram = "#!/bin/sh\necho 1.8.0\n";
    // The script part is 21 bytes, so the release has 300021; the size and tampering tests build
    // on this.
    const std::string new_program_ = "#!/bin/sh\necho 1.9.0\n" + std::string(300000, 'x');

    TempDir dir_;
    Feed feed_;
    SigningKey key_;
};

TEST_F(UpdaterTest, ASignedNewerReleaseIsInstalledInPlaceOfTheProgram) {
    feed_.offer("1.9.0", new_program_, key_.sign(new_program_));
    auto update = updater().check();
    ASSERT_TRUE(update.ok()) << update.error().to_string();
    ASSERT_TRUE(update->has_value());
    // The names change on the way: the manifest's notes become body and its pub_date becomes date,
    // while currentVersion comes from the configuration.
    EXPECT_EQ((*update)->to_json_text(),
              R"({"version":"1.9.0","currentVersion":"1.8.0","date":"2026-12-01T10:00:00Z",)"
              R"("body":"Исправления"})");

    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;
    int finished = 0;
    // The callbacks are, in order, the announced length, the size of each piece and the end. They
    // write to the locals by reference, so the call has to end before those go out of scope.
    Progress progress{[&](std::optional<std::uint64_t> length) { announced = length; },
                      [&](std::uint64_t n) { received += n; }, [&] { ++finished; }};
    // This is a new Updater that is given no result of the check above, so it has to find the
    // update through the feed itself.
    Status installed = updater().download_and_install(progress);
    ASSERT_TRUE(installed.ok()) << installed.error().to_string();
    EXPECT_EQ(read_file(program()), new_program_);
    EXPECT_EQ(announced, new_program_.size());
    EXPECT_EQ(received, new_program_.size());
    EXPECT_EQ(finished, 1);
    struct stat info {};
    ASSERT_EQ(stat(program().c_str(), &info), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so one of those
    // appearing would fail the test too.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    expect_no_leftovers();
}

TEST_F(UpdaterTest, ALegacySignatureOfTheWholeFileIsAccepted) {
    // With "Ed", sign() signs the file's bytes in place of their digest. The offer says v1.9.0 and
    // the signed comment 1.9.0, so the two must be compared as versions, not as text.
    feed_.offer("v1.9.0", new_program_, key_.sign(new_program_, {.algorithm = "Ed"}));
    Status installed = updater().download_and_install({});
    ASSERT_TRUE(installed.ok()) << installed.error().to_string();
    EXPECT_EQ(read_file(program()), new_program_);
}

TEST_F(UpdaterTest, TheSameOrAnOlderVersionIsNoUpdate) {
    // The last two kinds are the subtle ones: 1.8.0-beta.2 sorts below 1.8.0, and v1.8.0+build.5
    // equals it, since build data does not count.
    for (const char* version : {"1.8.0", "1.7.99", "1.8.0-beta.2", "0.9.0", "v1.8.0+build.5"}) {
        feed_.offer(version, new_program_, key_.sign(new_program_));
        auto update = updater().check();
        ASSERT_TRUE(update.ok()) << update.error().to_string();
        EXPECT_FALSE(update->has_value()) << version;
    }
    // The feed still offers the last version of the loop. Looking for an update and finding none
    // is a success for check(), but an error for an installation.
    EXPECT_EQ(updater().download_and_install({}).error().to_string(),
              "there is no update to install");
    // An answer of 204 has no manifest to parse and must still read as no update, not as a broken
    // feed.
    feed_.set_manifest(204, "");
    auto none = updater().check();
    ASSERT_TRUE(none.ok()) << none.error().to_string();
    EXPECT_FALSE(none->has_value());
}

struct Refusal {
    const char* name;
    std::function<void(Feed&, const SigningKey&, const std::string&)> serve;
    std::string expected;  // the text, or its start when it ends with "…"
};

// The parameters are added to the existing fixture, so each row starts with a fresh folder, feed
// and key.
class UpdaterRefusals : public UpdaterTest, public testing::WithParamInterface<Refusal> {};

TEST_P(UpdaterRefusals, LeaveTheProgramAsItWas) {
    GetParam().serve(feed_, key_, new_program_);
    Status installed = updater().download_and_install({});
    ASSERT_FALSE(installed.ok());
    std::string text = installed.error().to_string();
    std::string expected = GetParam().expected;
    // The ellipsis takes three bytes in UTF-8, hence the 3 cut off below. It serves rows whose
    // message ends in the random key id.
    if (expected.ends_with("…"))
        EXPECT_TRUE(text.starts_with(expected.substr(0, expected.size() - 3))) << text;
    else
        EXPECT_EQ(text, expected);
    EXPECT_EQ(read_file(program()), kOldProgram);
    expect_no_leftovers();
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterRefusals,
    testing::Values(
        Refusal{"tampered_file",
                [](Feed& feed, const SigningKey& key, const std::string& release) {
                    // offer() also sets the served file, so the tampered copy has to be put in
                    // place after it; the signature stays that of the original.
                    feed.offer("1.9.0", release, key.sign(release));
                    std::string tampered = release;
                    // Flips one bit of byte 20, the newline that ends the script part (10 becomes
                    // 11), so the size still matches.
                    tampered[20] ^= 1;
                    feed.replace_release(tampered);
                },
                "the update's signature does not match the downloaded file"},
        Refusal{"tampered_file_legacy",
                [](Feed& feed, const SigningKey& key, const std::string& release) {
                    feed.offer("1.9.0", release, key.sign(release, {.algorithm = "Ed"}));
                    feed.replace_release(release + "!");
                },
                "the update's signature does not match the downloaded file"},
        Refusal{"wrong_key_id",
                [](Feed& feed, const SigningKey& key, const std::string& release) {
                    // Only the id is foreign; the signature is made with the right key. The
                    // message prints the eight bytes as a little-endian number, so 01 to 08 appear
                    // last to first.
                    feed.offer("1.9.0", release,
                               key.sign(release, {.key_id = std::string("\x01\x02\x03\x04"
                                                                        "\x05\x06\x07\x08",
                                                                        8)}));
                },
                "the update is signed with another key (key id 0807060504030201, expected …"},
        Refusal{"altered_trusted_comment",
                [](Feed& feed, const SigningKey& key, const std::string& release) {
                    // The signature of the file stays good. Only the second signature, which
                    // covers the first one and the trusted comment, no longer fits.
                    feed.offer("1.9.0", release,
                               key.sign(release, {.shown_comment = "timestamp:1765000000\tfile:"
                                                                   "velmar-2.0\thashed"}));
                },
                "the update's trusted comment does not match its signature"},
        // Another key that claims the right key id.
        Refusal{"other_key_same_id",
                [](Feed& feed, const SigningKey& key, const std::string& release) {
                    SigningKey other;
                    // Copying the id gets past the key id comparison, so the signature check
                    // itself has to refuse the file.
                    other.key_id = key.key_id;
                    feed.offer("1.9.0", release, other.sign(release));
                },
                "the update's signature does not match the downloaded file"},
        // An older build, genuinely signed, offered under a newer version.
        Refusal{"older_release_as_newer",
                [](Feed& feed, const SigningKey& key, const std::string& release) {
                    // The manifest is not signed, so its 2.0.0 proves nothing; the version in the
                    // signed comment has to match it.
                    feed.offer("2.0.0", release,
                               key.sign(release, {.trusted_comment = "timestamp:1700000000\t"
                                                                     "file:velmar\tversion:1.7.0\t"
                                                                     "target:linux-x86_64"}));
                },
                "the update's signed version 1.7.0 is not the offered 2.0.0"},
        Refusal{"older_release_legacy_signature",
                [](Feed& feed, const SigningKey& key, const std::string& release) {
                    // The same rule for the legacy kind, with a pre-release that sorts just below
                    // the running 1.8.0.
                    feed.offer("1.9.0", release,
                               key.sign(release, {.algorithm = "Ed",
                                                  .trusted_comment = "version:1.8.0-rc.1\t"
                                                                     "target:linux-x86_64"}));
                },
                "the update's signed version 1.8.0-rc.1 is not the offered 1.9.0"},
        Refusal{"no_signed_version",
                [](Feed& feed, const SigningKey& key, const std::string& release) {
                    // Without a version field the update is refused; the manifest's own version
                    // does not fill the gap.
                    feed.offer("1.9.0", release,
                               key.sign(release, {.trusted_comment = "timestamp:1765000000\t"
                                                                     "file:velmar\t"
                                                                     "target:linux-x86_64"}));
                },
                "the update's signature names no version"},
        // A genuinely signed build for another system, offered as this one's.
        Refusal{"build_of_another_system",
                [](Feed& feed, const SigningKey& key, const std::string& release) {
                    // The signed version agrees with the offer, so the target alone decides.
                    feed.offer("1.9.0", release,
                               key.sign(release, {.trusted_comment = "timestamp:1765000000\t"
                                                                     "file:velmar.exe\t"
                                                                     "version:1.9.0\t"
                                                                     "target:windows-x86_64"}));
                },
                "the update is signed for windows-x86_64, not for linux-x86_64"},
        Refusal{"no_signed_target",
                [](Feed& feed, const SigningKey& key, const std::string& release) {
                    feed.offer(
                        "1.9.0", release,
                        key.sign(release, {.trusted_comment = "timestamp:1765000000\t"
                                                              "file:velmar\tversion:1.9.0"}));
                },
                "the update's signature names no target system"},
        // A target named only inside another field is none.
        Refusal{"target_inside_another_field",
                [](Feed& feed, const SigningKey& key, const std::string& release) {
                    // Fields are separated by tabs and known by how they start. The first one here
                    // is a file field whose value contains the wanted target; the real target
                    // field is the last.
                    feed.offer("1.9.0", release,
                               key.sign(release, {.trusted_comment = "file:target:linux-x86_64\t"
                                                                     "version:1.9.0\t"
                                                                     "target:darwin-aarch64"}));
                },
                "the update is signed for darwin-aarch64, not for linux-x86_64"},
        Refusal{"unknown_algorithm",
                [](Feed& feed, const SigningKey& key, const std::string& release) {
                    // For a name other than "ED", sign() signs the whole file, so the signature
                    // would hold as a legacy one and only its name is wrong.
                    feed.offer("1.9.0", release, key.sign(release, {.algorithm = "EX"}));
                },
                "the update's signature uses an unknown algorithm"},
        Refusal{"not_a_signature",
                [](Feed& feed, const SigningKey& key, const std::string& release) {
                    feed.offer("1.9.0", release, "untrusted comment: x\nAAAA\n");
                },
                "the update's signature is not a minisign signature"},
        Refusal{"plain_http_download",
                [](Feed& feed, const SigningKey& key, const std::string& release) {
                    // The signature is unusable too, so the expected message shows that the
                    // address is checked first.
                    feed.set_manifest(200, R"({"version":"2.0.0","platforms":{"linux-x86_64":)"
                                           R"({"url":"http://127.0.0.1:1/velmar",)"
                                           R"("signature":"AAAA"}}})");
                },
                "the update's address must use https: http://127.0.0.1:1/velmar"},
        Refusal{"no_build_for_linux",
                [](Feed& feed, const SigningKey& key, const std::string& release) {
                    // The version is newer, so a missing build for this system is an error and not
                    // taken for "no update".
                    feed.set_manifest(200, R"({"version":"2.0.0","platforms":{"darwin-aarch64":)"
                                           R"({"url":"https://x/velmar","signature":"AAAA"}}})");
                },
                "the update feed offers no build for linux-x86_64"},
        Refusal{"feed_error",
                [](Feed& feed, const SigningKey&, const std::string&) {
                    feed.set_manifest(500, "oops");
                },
                "the update feed answered HTTP 500"},
        Refusal{"not_a_manifest",
                [](Feed& feed, const SigningKey&, const std::string&) {
                    // The status is a success here, so the body itself has to be found unusable.
                    feed.set_manifest(200, "<html>");
                },
                "the update feed's answer is not a release manifest: not a JSON object"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_F(UpdaterTest, TheSignedVersionMustBeNewerThanThisProgram) {
    // Offered and signed alike as 1.8.0, handed over directly: check() would not offer it.
    feed_.offer("1.8.0", new_program_,
                key_.sign(new_program_, {.trusted_comment = "version:1.8.0\ttarget:linux-x86_64"}));
    // Filled in by hand, the update carries the signature file as plain text, whereas the manifest
    // carries it in base64.
    Update update;
    update.version = "1.8.0";
    update.url = feed_.base() + "/download/velmar";
    update.signature =
        key_.sign(new_program_, {.trusted_comment = "version:1.8.0\ttarget:linux-x86_64"});
    // Offer and signature agree, so the comparison with the running version decides, and an equal
    // version is not newer.
    EXPECT_EQ(updater().download_and_install(update, {}).error().to_string(),
              "the update's signed version 1.8.0 is not newer than 1.8.0");
    EXPECT_EQ(read_file(program()), kOldProgram);
    expect_no_leftovers();
}

// A signed pre-release reaches only a user who chose pre-releases: the feed's offer is no update
// otherwise, and the same build handed over directly is refused.
TEST_F(UpdaterTest, APreReleaseIsInstalledOnlyOnThatChannel) {
    const std::string comment = "version:1.9.0-beta.1\ttarget:linux-x86_64";
    feed_.offer("1.9.0-beta.1", new_program_,
                key_.sign(new_program_, {.trusted_comment = comment}));
    // By number 1.9.0-beta.1 is newer than 1.8.0, so it is the channel and not the order that
    // hides it.
    auto offered = updater().check();
    ASSERT_TRUE(offered.ok()) << offered.error().to_string();
    EXPECT_FALSE(offered->has_value());
    Update update;
    update.version = "1.9.0-beta.1";
    update.url = feed_.base() + "/download/velmar";
    update.signature = key_.sign(new_program_, {.trusted_comment = comment});
    EXPECT_EQ(updater().download_and_install(update, {}).error().to_string(),
              "the update 1.9.0-beta.1 is a pre-release, and only releases are installed");
    EXPECT_EQ(read_file(program()), kOldProgram);
    expect_no_leftovers();

    Config beta = config(key_.pubkey_setting());
    // Feed, release and signature stay the same; this one setting turns the refusal into an
    // installation.
    beta.pre_releases = true;
    auto chosen = Updater(beta).check();
    ASSERT_TRUE(chosen.ok() && chosen->has_value());
    Status installed = Updater(beta).download_and_install({});
    ASSERT_TRUE(installed.ok()) << installed.error().to_string();
    EXPECT_EQ(read_file(program()), new_program_);
}

TEST_F(UpdaterTest, ADownloadBeyondTheSizeLimitIsRefused) {
    feed_.offer("1.9.0", new_program_, key_.sign(new_program_));
    Config limited = config(key_.pubkey_setting());
    // One byte below the release's 300021, the smallest excess there can be.
    limited.max_download_bytes = new_program_.size() - 1;
    EXPECT_EQ(Updater(limited).download_and_install({}).error().to_string(),
              "the update is larger than " + std::to_string(new_program_.size() - 1) + " bytes");
    EXPECT_EQ(read_file(program()), kOldProgram);
    expect_no_leftovers();

    // No announced length: counted as it arrives.
    feed_.stall_download();
    // A stalled download comes in chunks and so has no length to check beforehand; its single byte
    // already exceeds 0. The long deadline keeps a timeout from being the reason for the refusal.
    limited.max_download_bytes = 0;
    limited.download_deadline = std::chrono::seconds(20);
    EXPECT_EQ(Updater(limited).download_and_install({}).error().to_string(),
              "the update is larger than 0 bytes");
    feed_.release_download();
    expect_no_leftovers();
}

TEST_F(UpdaterTest, ADownloadThatNeverEndsStopsAtItsDeadline) {
    feed_.offer("1.9.0", new_program_, key_.sign(new_program_));
    feed_.stall_download();
    Config hurried = config(key_.pubkey_setting());
    hurried.download_deadline = std::chrono::milliseconds(300);
    Status installed = Updater(hurried).download_and_install({});
    // Released before the assertions: a failed ASSERT would leave the test at once, and the feed's
    // destructor would then wait for the stalled download.
    feed_.release_download();
    ASSERT_FALSE(installed.ok());
    EXPECT_TRUE(installed.error().to_string().starts_with("the update could not be downloaded: "))
        << installed.error().to_string();
    EXPECT_EQ(read_file(program()), kOldProgram);
    expect_no_leftovers();
}

TEST_F(UpdaterTest, AKeyThatIsNotAMinisignKeyIsRefused) {
    feed_.offer("1.9.0", new_program_, key_.sign(new_program_));
    // Release and signature are good, so the refusal comes from the key setting alone.
    EXPECT_EQ(updater("bm90IGEga2V5").download_and_install({}).error().to_string(),
              "the updater's public key is not a minisign public key");
    EXPECT_EQ(read_file(program()), kOldProgram);
}

TEST_F(UpdaterTest, AnUntrustedCertificateIsRefused) {
    feed_.offer("1.9.0", new_program_, key_.sign(new_program_));
    Config config;
    config.endpoint = feed_.base() + "/updates/latest.json";
    config.pubkey = key_.pubkey_setting();
    config.executable = program();
    // A second set of certificates brings another authority for the same address: the host name
    // fits and only the issuer is unknown.
    config.test_ca_pem = velmar_test::make_test_certificates({"127.0.0.1"}).ca_pem;
    auto update = Updater(config).check();
    ASSERT_FALSE(update.ok());
    EXPECT_TRUE(update.error().to_string().starts_with("the update feed could not be reached: "))
        << update.error().to_string();

    // The message names the scheme, not a failed connection, so the address is refused before it
    // is contacted.
    config.endpoint = "http://127.0.0.1:1/updates/latest.json";
    EXPECT_EQ(Updater(config).check().error().to_string(),
              "the update feed's address must use https: http://127.0.0.1:1/updates/latest.json");
}

}  // namespace
