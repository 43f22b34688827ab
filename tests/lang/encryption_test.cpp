// ENCRYPT$ and DECRYPT$ in programs run by the real zqserver: every method of
// the registry, the defaults, the vector placement and the errors.
#include "harness.h"

#include "zqs/services/encryptorregistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

// The texts the program printed that start with prefix.
std::vector<std::string> printed(const ConsoleRun& r, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& t : r.screenTexts())
        if (t.rfind(prefix, 0) == 0)
            found.push_back(t);
    return found;
}

TEST(Encryption, EveryCipherRoundTripsAndEveryDigestAnswersInAProgram)
{
    std::vector<std::string> ciphers, digests;
    for (const auto& method : zq::buildEncryptorRegistry())
        (method->kind() == zq::EncryptorKind::CIPHER ? ciphers : digests).push_back(method->specification());
    ASSERT_FALSE(ciphers.empty());

    Console c;
    // Each cipher: encrypt with a random vector in front, decrypt, compare;
    // then with a given vector, which must repeat and stay out of the result.
    c.type({"10 DIM M$*30, X$*300, Y$*300, P$*60", "20 P$ = \"Ledger 0042: 1,234.50 EUR\"", "30 READ M$",
            "40 IF M$ = \"END\" THEN GOTO 200",
            "50 X$ = ENCRYPT$(P$, \"account key\", M$)",
            "60 IF DECRYPT$(X$, \"account key\", M$) <> P$ THEN PRINT \"BAD \" & M$",
            "70 X$ = ENCRYPT$(P$, \"account key\", M$, \"fixed vector\")",
            "80 Y$ = ENCRYPT$(P$, \"account key\", M$, \"fixed vector\")",
            "90 IF X$ <> Y$ OR DECRYPT$(X$, \"account key\", M$, \"fixed vector\") <> P$ THEN PRINT \"VEC \" & M$",
            "100 N = N + 1", "110 GOTO 30", "200 PRINT \"CIPHERS\"; N"});
    int line = 1000;
    for (const auto& name : ciphers)
        c.type(std::to_string(line++) + " DATA \"" + name + "\"");
    c.type(std::to_string(line) + " DATA \"END\"");
    // The digests of abc, key and vector ignored.
    int digestLine = 300;
    for (const auto& name : digests)
        c.type(std::to_string(digestLine++) + " PRINT \"D " + name + " \" & HEX$(ENCRYPT$(\"abc\", \"k\", \"" + name +
               "\"))");
    c.type("RUN");
    ConsoleRun r = c.run();

    EXPECT_TRUE(printed(r, "BAD ").empty()) << r.dump();
    EXPECT_TRUE(printed(r, "VEC ").empty()) << r.dump();
    EXPECT_TRUE(r.shows("CIPHERS " + std::to_string(ciphers.size()))) << r.dump();
    const std::string sha1 = "A9993E364706816ABA3E25717850C26C9CD0D89D";
    EXPECT_TRUE(r.shows("D SHA-1 " + sha1)) << r.dump();
    EXPECT_TRUE(r.shows("D DSS-1 " + sha1)) << r.dump();
    EXPECT_TRUE(r.shows("D MD5 900150983CD24FB0D6963F7D28E17F72")) << r.dump();
    EXPECT_TRUE(r.shows("D RIPEMD-160 8EB208F7E05D987A9B044A8E98C6B087F15A0BFC")) << r.dump();
}

TEST(Encryption, DefaultMethodPutsTheVectorInFront)
{
    Console c;
    c.type({"10 DIM X$*100, Y$*100", "20 X$ = ENCRYPT$(\"sixteen bytes!!!\", \"k\")",
            "30 Y$ = ENCRYPT$(\"sixteen bytes!!!\", \"k\", \"aes:256:cbc:128\")",
            "40 PRINT \"LEN\"; LEN(X$); LEN(Y$)", "45 IF X$ = Y$ THEN PRINT \"SAME VECTOR\"",
            "50 PRINT \"BACK \" & DECRYPT$(X$, \"k\") & \"/\" & DECRYPT$(Y$(17:48), \"k\", \"AES:256:CBC:128\", Y$(1:16))",
            "RUN"});
    ConsoleRun r = c.run();
    // 16 bytes of vector, 32 of cipher text; two encryptions differ.
    EXPECT_TRUE(r.shows("LEN 48  48")) << r.dump();
    EXPECT_FALSE(r.shows("SAME VECTOR")) << r.dump();
    EXPECT_TRUE(r.shows("BACK sixteen bytes!!!/sixteen bytes!!!")) << r.dump();
}

TEST(Encryption, TheConfiguredKeyIsUsedAndNeverShown)
{
    Console c;
    c.file("zqconfig.sys", "LOGGING 8, session.log\nOPTION 66 Hidden Default Key\n");
    c.type({"10 DIM X$*100", "20 X$ = ENCRYPT$(\"payroll\")",
            "30 PRINT \"SAME \" & DECRYPT$(X$, \"Hidden Default Key\")",
            "40 PRINT \"DEFAULT \" & DECRYPT$(ENCRYPT$(\"payroll\", \"Hidden Default Key\"))", "RUN",
            "CONFIG OPTION 66 Another Hidden Key", "PRINT DECRYPT$(ENCRYPT$(\"x\", \"Another Hidden Key\"))"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("SAME payroll")) << r.dump();
    EXPECT_TRUE(r.shows("DEFAULT payroll")) << r.dump();
    const std::string log = c.read("session.log") + r.err;
    EXPECT_EQ(log.find("Hidden Default Key"), std::string::npos) << log;
    EXPECT_EQ(log.find("Another Hidden Key"), std::string::npos) << log;
}

TEST(Encryption, ErrorsOfTheFunctions)
{
    Console c;
    // Each line that fails prints its line and error; the program goes on.
    c.type({"10 ON ERROR GOTO 900", "15 DIM X$*100", "20 X$ = ENCRYPT$(\"data\")", "30 X$ = DECRYPT$(\"data\")",
            "40 X$ = ENCRYPT$(\"abc\", \"k\", \"AES:512:CBC:128\")", "50 X$ = ENCRYPT$(\"abc\", \"k\", \"AES:256:CBC\")",
            "60 X$ = DECRYPT$(\"abc\", \"k\", \"SHA-1\")", "70 X$ = ENCRYPT$(\"abc\", \"\", \"SHA-1\")",
            "80 X$ = DECRYPT$(\"ten bytes!\", \"k\")", "90 X$ = DECRYPT$(RPT$(\"x\", 36), \"k\")",
            "100 X$ = ENCRYPT$(\"abc\", \"k\", \"SHA\")", "110 PRINT \"END\"", "120 STOP",
            "900 PRINT \"AT\"; LINE; \"ERR\"; ERR", "910 CONTINUE", "RUN"});
    ConsoleRun r = c.run();
    const std::vector<std::string> expected{
        "AT 20 ERR 2026",  // no key and no configured key
        "AT 30 ERR 2026",
        "AT 40 ERR 2022",  // no such method
        "AT 50 ERR 2022",
        "AT 60 ERR 2024",  // a digest works one way
        "AT 80 ERR 2030",  // shorter than the vector
        "AT 90 ERR 2030",  // not whole blocks
        "AT 100 ERR 2022", // the withdrawn SHA-0 is not offered
    };
    std::vector<std::string> seen;
    for (const std::string& t : printed(r, "AT"))
        seen.push_back(t);
    EXPECT_EQ(seen, expected) << r.dump();
    EXPECT_TRUE(r.shows("END")) << r.dump();
}

} // namespace
