#pragma once
// Build constants shared with the packing tool, the login server and the game client.
// Generated from the key file chosen at configure time (LAUNCHER_KEYS).

namespace vexa::keys {
extern const char *const configPassword1;
extern const char *const configPassword2;
extern const char *const skinPassword;
extern const char *const keyTextPassword;
// Held only enciphered (base64 of the string cipher under keyTextPassword).
extern const char *const greetingPasswordCipher;
extern const char *const answerPasswordCipher;
extern const char *const launchKey;
extern const char *const envFilePrefix;
extern const char *const envFileKey;
extern const char *const defaultMessageKey;
extern const char *const registrationSigningKey;
} // namespace vexa::keys
