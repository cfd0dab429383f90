#include <QCoreApplication>
#include <gtest/gtest.h>

#include <openssl/crypto.h>

int main(int argc, char** argv)
{
    // OpenSSL keeps a random generator per thread and frees it when the thread exits. Qt's pool
    // threads (where Web Push signs and encrypts) are detached, so at the end of a test one may
    // still be exiting when OpenSSL's exit handler runs, and its generator would be left behind as
    // a leak in the sanitizer build. Without that handler everything is freed by the process's end.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
