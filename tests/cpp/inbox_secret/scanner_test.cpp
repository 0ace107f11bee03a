#include "agent_inbox/secret/scanner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::inbox {
namespace {

struct Case {
    std::string text;
    std::string kind;  // empty: nothing found
};

std::string kind_of(const std::string& text) { return std::string(secret_kind(text).value_or("")); }

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(kind_of(c.text), c.kind) << "text: " << c.text;
}

TEST(SecretScanner, PrivateKeyBlocks) {
    expect_cases({
        {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=", "private_key"},
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIE", "private_key"},
        {"-----BEGIN PRIVATE KEY-----", "private_key"},
        // The begin marker of one block and the private-key ending on a later line.
        {"-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PRIVATE KEY-----", "private_key"},
        // Both parts anywhere, in any order.
        {"PRIVATE KEY----- and later -----BEGIN ", "private_key"},
        {"-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----", ""},
        {"-----begin rsa private key-----", ""},
        {"-----BEGIN RSA PRIVATE KEY----", ""},
        {"----BEGIN RSA PRIVATE KEY-----", ""},
    });
}

TEST(SecretScanner, AwsAccessKeyIds) {
    expect_cases({
        {"key AKIAIOSFODNN7EXAMPLE here", "aws_key"},
        {"AKIAIOSFODNN7EXAMPLE", "aws_key"},
        // An underscore is not a letter or digit; a letter is.
        {"_AKIAIOSFODNN7EXAMPLE", "aws_key"},
        {"AKIAIOSFODNN7EXAMPLE_", "aws_key"},
        {"xAKIAIOSFODNN7EXAMPLE", ""},
        {"9AKIAIOSFODNN7EXAMPLE", ""},
        {"AKIAIOSFODNN7EXAMPLEX", ""},   // 17 characters after the prefix
        {"AKIAIOSFODNN7EXAMPL", ""},     // 15
        {"AKIAiosfodnn7example", ""},    // lower case
        {"ASIAIOSFODNN7EXAMPLE", ""},    // temporary ids are not long-term keys
        {"AKIAAKIAIOSFODNN7EXAMPLE", ""},
    });
}

TEST(SecretScanner, VendorTokensNeedTheirPrefixAndLength) {
    const std::string a20 = "A1b2C3d4E5f6G7h8I9j0";
    const std::string a19 = a20.substr(0, 19);
    expect_cases({
        {"ghp_" + a20, "token"},
        {"ghp_" + a19, ""},
        {"github_pat_11ABCDEFG_0123456789", "token"},
        {"github_pat_11ABCDEFG_012345678", ""},
        {"gho_" + a20, "token"},
        {"ghs_" + a20, "token"},
        {"ghu_" + a20, ""},
        {"xoxb-1234567890", "token"},
        {"xoxa-1234-567-89", "token"},
        {"xoxp-123456789", ""},
        {"xoxc-1234567890", ""},
        {"sk-ant-api03-abcdef", "token"},
        {"sk-ant-abc_def-1", ""},
        {"sk-proj-abc_def-12", "token"},
        {"sk-proj-abc_def-1", ""},
        {"sk_live_abcd1234", "token"},
        {"sk_live_abcd123", ""},
        {"rk_live_abcd1234", "token"},
        {"sk_test_abcd1234", ""},
        {"AIzaSyA-1234567890_abcdefgh", "token"},
        {"AIza" + a19, ""},
        {"aiza" + a20, ""},
        {"sk-" + a20, "token"},
        {"sk-" + a19, ""},
        // No boundary: a prefix inside a longer word still counts.
        {"task-" + a20, "token"},
        {"xghp_" + a20 + "x", "token"},
        // A run broken by a character outside the class is too short.
        {"ghp_" + a19.substr(0, 10) + "-" + a19.substr(10), ""},
    });
}

TEST(SecretScanner, BearerCredentials) {
    expect_cases({
        {"Authorization: Bearer abcdefghijklmnop", "token"},
        {"AUTHORIZATION:bearer\tabc.def_ghi-jk=l", "token"},
        {"x-authorization: BEARER   0123456789abcdef", "token"},
        {"Authorization:\u3000Bearer\u00a0abcdefghijklmnop", "token"},
        {"Authorization: Bearer abcdefghijklmno", ""},   // 15 characters
        {"Authorization: Bearerabcdefghijklmnop", ""},   // no space after the word
        {"Authorization : Bearer abcdefghijklmnop", ""}, // space before the colon
        {"Authorization: Basic abcdefghijklmnop", ""},
    });
}

TEST(SecretScanner, AssignmentsOfKeysSecretsAndPasswords) {
    expect_cases({
        {"DB_PASSWORD=Tr0ub4dor3", "token"},
        {"prod_db_password = 'Tr0ub4dr'", "token"},
        {"prod_db_password = 'Tr0ub4d'", ""},  // seven characters
        {"api_key: \"abcd1234\"", "token"},
        {"client_secret:   s3cr3tValue", "token"},
        {"mysecret=abcdefgh", "token"},
        {"Password:\u00a0abcdefgh", "token"},
        {"passwordx=abcdefgh", ""},
        {"password abcdefgh", ""},
        {"password=abc#defghij", ""},
        {"password=abcd;efghij", ""},
        {"password=\"abcd\"efghij", ""},
        // Placeholders, in any case.
        {"SECRET=changeme", ""},
        {"SECRET=CHANGEME", ""},
        {"password=PassWord", ""},
        {"password=REDACTED", ""},
        {"password=xxxxxxxx", ""},
        {"api_key=your_api_key", ""},
        {"password=your-secret-here", ""},
        {"password=YOURPASSWORD1", ""},
        {"password=my-example-pass", ""},
        {"password=the_PLACEHOLDER_value", ""},
        // Fewer than two distinct characters once lower-cased.
        {"password=aaaaaaaa", ""},
        {"password=AAAAaaaa", ""},
        {"password=\u00c0\u00e0\u00c0\u00e0\u00c0\u00e0\u00c0\u00e0", ""},
        {"password=aaaaaaab", "token"},
        // Case-insensitive words take LONG S and KELVIN SIGN.
        {"PA\u017fSWORD=abcdefgh1", "token"},
        {"API_\u212aEY=abcdefgh1", "token"},
        // A placeholder does not hide a later assignment.
        {"password=\"changeme\"\nsecret=Zx9Qw8Er7", "token"},
        // Matches do not overlap: this value holds "example", and the
        // assignment inside it is part of the same match.
        {"password=example,api_key=Zx9Qw8Er7Ty", ""},
        {"SECRET=placeholder_api_key = Zx9Qw8Er7Ty", ""},
        {"SECRET=placeholder api_key = Zx9Qw8Er7Ty", "token"},
    });
}

TEST(SecretScanner, ConnectionStrings) {
    expect_cases({
        {"postgres://app:pa55w0rd@db.internal/x", "connection_string"},
        {"postgresql://app:pw@db", "connection_string"},
        {"mongodb+srv://u:p@cluster0", "connection_string"},
        {"mongodb://u:p@h", "connection_string"},
        {"MySQL://u:p@h", "connection_string"},
        {"mariadb://u:p@h", "connection_string"},
        {"redis://u:p@h", "connection_string"},
        {"AMQP://u:p@h", "connection_string"},
        {"(mysql://u:p@h)", "connection_string"},
        {"mysql://u:p:q@h", "connection_string"},   // a colon may sit in the password
        {"po\u017ftgres://u:p@h", "connection_string"},
        {"redis://:p@h", ""},          // no user
        {"redis://u:@h", ""},          // no password
        {"amqp://user@host", ""},
        {"mysql://u:p/q@h", ""},
        {"mariadb://u:p @h", ""},
        {"http://u:p@h", ""},
        {"sqlite://u:p@h", ""},
        // \b: no word character, of any script, right before the scheme.
        {"xmysql://u:p@h", ""},
        {"_mysql://u:p@h", ""},
        {"\u00e9mysql://u:p@h", ""},
        {"\u0301mysql://u:p@h", ""},   // a combining mark is a word character
        {"\u00b2mysql://u:p@h", "connection_string"},  // a superscript digit is not
    });
}

TEST(SecretScanner, CardNumbers) {
    expect_cases({
        {"4111 1111 1111 1111", "pan"},
        {"4111-1111-1111-1111", "pan"},
        {"4111111111111111", "pan"},
        {"card:4111111111111111.", "pan"},
        {"4111 1111-1111-1111", ""},     // a space and hyphens
        {"4111 1111 1111 1112", ""},     // Luhn fails
        {"41111 11111 11111 1", ""},     // grouped 5-5-5-1
        {"3782 822463 10005", "pan"},    // 4-6-5
        {"378282246310005", "pan"},
        {"4444444444448", "pan"},        // 13 digits
        {"444444444442", ""},            // 12 digits
        {"4444 4444 4444 4444 4", "pan"},     // 4-4-4-4-1
        {"4444 4444 4444 44444", "pan"},      // 4-4-4-5
        {"4444 4444 4444 4444 46", "pan"},    // 4-4-4-4-2
        {"4444 4444 4444 4444 442", "pan"},   // 4-4-4-4-3
        {"4444444444444444442", "pan"},       // 19 digits
        {"44444 4444 4444 4444 42", ""},      // 5-4-4-4-2
        {"4111  1111 1111 1111", ""},          // two spaces end the run
        {"x4111111111111111", ""},
        {"4111111111111111x", ""},
        {"41111111111111111111", ""},         // 20 digits
        // Digits of other scripts match \d but no card holds them.
        {"\u0664\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661", ""},
        {"4111111111111111\u0660", ""},
        // The first candidate ends before the second begins.
        {"1234 5678 9012 3456 4111 1111 1111 1111", "pan"},
        {"4111111111111111_", "pan"},
    });
}

TEST(SecretScanner, SocialSecurityNumbers) {
    expect_cases({
        {"123-45-6789", "ssn"},
        {"ssn: 899-99-9999.", "ssn"},
        {"000-12-3456", ""},
        {"666-12-3456", ""},
        {"900-12-3456", ""},
        {"123-00-4567", ""},
        {"123-45-0000", ""},
        {"x123-45-6789", ""},
        {"123-45-67890", ""},
        {"123 45 6789", ""},
        {"000-12-3456 123-45-6789", "ssn"},
    });
}

TEST(SecretScanner, EmailAddresses) {
    expect_cases({
        {"write to a@b.co", "email_value"},
        {"first.last+tag@mail.example.org", "email_value"},
        {"a@b.com1", "email_value"},
        {"<a_b%c-d@x-y.z.info>", "email_value"},
        {"a@b.c", ""},
        {"a@b", ""},
        {"user@localhost", ""},
        {"@b.com", ""},
        {"a@.com", ""},
        {"a@b..com", ""},
        {"a@b.c1m", ""},
        {"a @b.com", ""},
    });
}

TEST(SecretScanner, PhoneNumbers) {
    expect_cases({
        {"(212) 555-0100", "phone_value"},
        {"(212)555-0100", "phone_value"},
        {"+1 212 555 0100", "phone_value"},
        {"+1-212-555-0100", "phone_value"},
        {"+1\u00a0212.555\u20030100", "phone_value"},
        {"212-555-0100", "phone_value"},
        {"212.555.0100", "phone_value"},
        {"call 212-555-0100.", "phone_value"},
        {"112-555-0100", ""},
        {"212-155-0100", ""},
        {"(112) 555-0100", ""},
        {"212-555.0100", ""},
        {"x212-555-0100", ""},
        {"212-555-01000", ""},
        {"+12125550100", ""},
        {"+2 212 555 0100", ""},
        {"2125550100", ""},
    });
}

TEST(SecretScanner, KindsAreTriedInOrder) {
    expect_cases({
        {"AKIAIOSFODNN7EXAMPLE\n-----BEGIN RSA PRIVATE KEY-----", "private_key"},
        {"ghp_A1b2C3d4E5f6G7h8I9j0 AKIAIOSFODNN7EXAMPLE", "aws_key"},
        {"mysql://u:p@h password=s3cr3tP4ss", "token"},
        {"4111 1111 1111 1111 postgres://u:p@h", "connection_string"},
        {"mail me at a@b.co, card 4111 1111 1111 1111", "pan"},
        {"a@b.co 123-45-6789", "ssn"},
        {"212-555-0100 a@b.co", "email_value"},
        {"nothing to see here: select 1 from t where id = 42;", ""},
        {"", ""},
    });
}

// Secrets inside the kind of text agents send: sentences with accents,
// curly quotes and emoji before and after the value.
TEST(SecretScanner, SecretsAmongMultiByteText) {
    expect_cases({
        {"Clé d’accès pour la sauvegarde : AKIAIOSFODNN7EXAMPLE — à changer 🔑", "aws_key"},
        {"Don reçu de la paroisse Saint-Éloi 💳 carte 4111 1111 1111 1111, merci 🙏", "pan"},
        {"Fiche bénévole de Zoë Müller — n° 123-45-6789 ✅", "ssn"},
        {"Réponse à envoyer à zoe.muller@paroisse-saint-eloi.example 📨", "email_value"},
        {"Connexion du registre paroissial : postgres://tresorier:pa55w0rd@db.internal/dons", "connection_string"},
        {"Appeler le secrétariat ☎ (212) 555-0100 avant la réunion", "phone_value"},
        {"Réunion du conseil à 19 h — café et gâteaux ☕, ordre du jour joint 📎", ""},
        {"🙏🏽 Merci à toute l’équipe d’accueil du dimanche 🎉", ""},
    });
}

// Faults beyond the plain rules: bytes that are not UTF-8, cut sequences,
// and texts that end in the middle of a pattern.
TEST(SecretScanner, AnyBytesGiveAnAnswer) {
    expect_cases({
        {"\xff\xfe\xfd", ""},
        {"password=\xff\xff\xff\xff\xff\xff\xff\xff", ""},
        {"password=\xff" "abcdefg", "token"},
        {"mysql://u:p@\xe2", "connection_string"},
        {"4111 1111 1111 1111\xe2\x82", "pan"},
        {"\xc0\xafmysql://u:p@h", "connection_string"},  // an overlong "/" is no word character
        {"\xed\xa0\x80" "123-45-6789", "ssn"},            // a surrogate's bytes
        {"password=", ""},
        {"Authorization: Bearer", ""},
        {"AKIA", ""},
        {"(212) 555-", ""},
        {"+1 212", ""},
        {"4111 1111 1111 111", ""},
        {std::string("pass\0word=abcdefgh", 18), ""},
        {std::string("a\0b@c.de", 8), "email_value"},
    });
}

TEST(SecretScanner, LongTextsStayLinearInShape) {
    // Not a timing test: these inputs made naive matchers re-read the text
    // from every position; here they must simply give the right answer.
    std::string underscores(200000, '_');
    EXPECT_EQ(kind_of(underscores + "password=Zx9Qw8Er7"), "token");
    std::string digits;
    for (int i = 0; i < 50000; ++i) digits += "1 ";
    EXPECT_EQ(kind_of(digits), "");
    std::string value = "password=" + std::string(300000, 'q') + "Z";
    EXPECT_EQ(kind_of(value), "token");
    std::string spaces = "password" + std::string(300000, ' ') + "x";
    EXPECT_EQ(kind_of(spaces), "");
}

TEST(SecretScanner, MessagesPerKind) {
    const std::pair<const char*, const char*> messages[] = {
        {"private_key", "It looks like it holds a private key. Remove it and send again."},
        {"aws_key", "It looks like it holds a cloud access key. Remove it and send again."},
        {"token", "It looks like it holds a password, token or API key. Remove it and send again."},
        {"connection_string", "It holds a database address with a password. Remove the password and send again."},
        {"pan", "It looks like it holds a card number. Remove it and send again."},
        {"ssn", "It looks like it holds a Social Security number. Remove it and send again."},
        {"email_value", "It holds an email address. Remove personal data and send again."},
        {"phone_value", "It holds a phone number. Remove personal data and send again."},
        {"other", "It looks like it holds private data. Remove it and send again."},
        {"", "It looks like it holds private data. Remove it and send again."},
    };
    for (const auto& [kind, line] : messages) EXPECT_EQ(secret_kind_message(kind), line) << kind;
}

}  // namespace
}  // namespace zelk::inbox
