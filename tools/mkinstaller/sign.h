// sign.h -- Authenticode signing of a built installer with osslsigncode, and the checks a stub must pass so
// that a signed installer made from it can be read.
#ifndef MKINSTALLER_SIGN_H
#define MKINSTALLER_SIGN_H

#include <string>

// The environment variable that holds the private key's password unless --sign-pass-env names another.
extern const char kDefaultSignPassEnv[];

struct SignOptions {
    std::string cert;            // certificate file (PEM or DER); empty: do not sign
    std::string key;             // private key file (PEM or DER)
    std::string passEnv;         // variable named by --sign-pass-env; empty: kDefaultSignPassEnv, if set
    std::string description;     // the program name Windows shows for the signature (the package's title)
};

// Signs the finished installer at path in place: osslsigncode writes a signed copy beside it, which is checked
// to still locate the same payload and then replaces path. The key's password travels from the environment
// variable to osslsigncode in a file of mode 0600 in a private temporary folder that is removed afterwards;
// it never appears on a command line or in a message. Returns normally; throws Failure with osslsigncode's
// own output, naming the installer as shown, when signing fails, leaving path as it was.
void SignInPlace(const std::string &path, const std::string &shown, long long payloadLength,
                 const SignOptions &options);

// Checks that the stub at path can stand in front of a payload: throws Failure when it is itself signed (its
// certificate table would lie inside every installer, which would then read as damaged), or, when signing, when
// bytes lie behind its sections (a signed installer's payload is found right behind them). Warns about the
// latter when not signing.
void CheckStubLayout(const std::string &path, bool signing);

#endif
