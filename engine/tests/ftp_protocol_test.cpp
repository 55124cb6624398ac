#include "engine/ftp_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine {
namespace {

using Status = FtpReplyParser::Status;

TEST(FtpReplyParser, ReadsSingleAndContinuedReplies) {
    struct Row {
        std::string name;
        std::vector<std::string> pieces;  // as they arrive
        Status status;
        int code;
        std::string lastLine, rest;
    } rows[] = {
        {"one line", {"220 ready\r\n"}, Status::Complete, 220, "220 ready", ""},
        {"LF only", {"200 ok\n"}, Status::Complete, 200, "200 ok", ""},
        {"bare code", {"226\r\n"}, Status::Complete, 226, "226", ""},
        {"150- then 150 space",
         {"150-opening\r\n", "150 go\r\n"},
         Status::Complete,
         150,
         "150 go",
         ""},
        {"text lines inside",
         {"211-status\r\n plain text\r\n 42 indented\r\n211 end\r\n"},
         Status::Complete,
         211,
         "211 end",
         ""},
        {"numbers outside 100..599 continue",
         {"99 x\r\n600 y\r\n230 in\r\n"},
         Status::Complete,
         230,
         "230 in",
         ""},
        {"split inside a line",
         {"22", "7 Entering (1,2,", "3,4,5,6)\r", "\n"},
         Status::Complete,
         227,
         "227 Entering (1,2,3,4,5,6)",
         ""},
        {"the next reply stays",
         {"150 go\r\n226 done\r\n"},
         Status::Complete,
         150,
         "150 go",
         "226 done\r\n"},
        {"unfinished", {"220 rea"}, Status::NeedMore, 0, "", ""},
        {"unfinished continuation", {"150-a\r\n"}, Status::NeedMore, 0, "150-a", ""},
    };
    for (const Row& row : rows) {
        FtpReplyParser parser;
        Status status = Status::NeedMore;
        std::string rest;
        for (const std::string& piece : row.pieces) {
            std::string_view input(piece);
            status = parser.Consume(input);
            rest = std::string(input);
        }
        EXPECT_EQ(status, row.status) << row.name;
        EXPECT_EQ(parser.code(), row.code) << row.name;
        EXPECT_EQ(parser.lastLine(), row.lastLine) << row.name;
        EXPECT_EQ(rest, row.rest) << row.name;
    }
}

TEST(FtpReplyParser, EndlessOrHugeRepliesAreRefused) {
    FtpReplyParser lines;
    Status status = Status::NeedMore;
    for (int i = 0; i < 10000 && status == Status::NeedMore; ++i) {
        std::string_view input("200-and more\r\n");
        status = lines.Consume(input);
    }
    EXPECT_EQ(status, Status::Refused);

    FtpReplyParser longLine;
    const std::string chunk(4096, 'x');
    status = Status::NeedMore;
    for (int i = 0; i < 1000 && status == Status::NeedMore; ++i) {
        std::string_view input(chunk);
        status = longLine.Consume(input);
    }
    EXPECT_EQ(status, Status::Refused);
    std::string_view after("200 ok\r\n");
    EXPECT_EQ(longLine.Consume(after), Status::Refused);
    longLine.Reset();
    EXPECT_EQ(longLine.Consume(after), Status::Complete);
}

TEST(FtpProtocol, PassiveReplies) {
    struct Row {
        std::string line;
        bool ok;
        std::string host;
        uint16_t port;
    } rows[] = {
        {"227 Entering Passive Mode (127,0,0,1,195,80).", true, "127.0.0.1", 195 * 256 + 80},
        {"227 (10,9,8,7,0,21)", true, "10.9.8.7", 21},
        {"227 Entering Passive Mode 127,0,0,1,195,80", false, "", 0},
        {"227 (127,0,0,1,195)", false, "", 0},
        {"227 (127,0,0,1,195,80,1)", false, "", 0},
        {"227 (127,0,0,256,1,1)", false, "", 0},
        {"227 (127,0,0,-1,1,1)", false, "", 0},
        {"227 (127,0,0,1,,1)", false, "", 0},
        {"227 ( 127,0,0,1,1,1)", false, "", 0},
        {"227 )127,0,0,1,1,1(", false, "", 0},
    };
    for (const Row& row : rows) {
        std::string host;
        uint16_t port = 0;
        EXPECT_EQ(ParsePassiveReply(row.line, host, port), row.ok) << row.line;
        if (!row.ok) continue;
        EXPECT_EQ(host, row.host) << row.line;
        EXPECT_EQ(port, row.port) << row.line;
    }
}

TEST(FtpProtocol, SizesFromListingsAndSizeReplies) {
    using Parse = bool (*)(std::string_view, int64_t&);
    const Parse listing = ParseListingSize, reply = ParseSizeReply;
    struct Row {
        Parse parse;
        std::string text;
        int64_t size;  // -1: not understood
    } rows[] = {
        {listing, "-rw-r--r--   1 owner group    300000 Jan 01 12:00 file.bin\r\n", 300000},
        {listing, "total 4\r\n-rw-r--r-- 1 o g 5368709120 Dec 10  2026 big.pak\r\n", 5368709120},
        {listing, "01-01-20  12:00PM             12345 file.bin\r\n", 12345},
        {listing, "drwxr-xr-x   2 owner group 4096 Jan 01 12:00 dir\r\n", -1},
        {listing, "01-01-20  12:00PM       <DIR>          dir\r\n", -1},
        {listing, "-rw-r--r-- 1 o g 1 Jan 01 12:00 a\r\n-rw-r--r-- 1 o g 2 Jan 01 12:00 b\r\n", -1},
        {listing, "-rw-r--r-- 1 o g 12a Jan 01 12:00 a\r\n", -1},
        {listing, "-rw-r--r-- 1 o g -12 Jan 01 12:00 a\r\n", -1},
        {listing, "-rw-r--r-- 1 o g 99999999999999999999 Jan 01 12:00 a\r\n", -1},
        {listing, "550 nothing here", -1},
        {listing, "", -1},
        {reply, "213 300000", 300000},
        {reply, "213 5368709120", 5368709120},
        {reply, "213 0", 0},
        {reply, "213", -1},
        {reply, "213 12 bytes", -1},
        {reply, "213 -5", -1},
        {reply, "213 ", -1},
        {reply, "213 99999999999999999999", -1},
    };
    for (const Row& row : rows) {
        int64_t size = -1;
        EXPECT_EQ(row.parse(row.text, size), row.size >= 0) << row.text;
        EXPECT_EQ(size, row.size) << row.text;
    }
}

TEST(FtpProtocol, Urls) {
    struct Row {
        std::string url;
        bool ok;
        std::string host;
        uint16_t port;
        std::string user, password, path;
    } rows[] = {
        {"ftp://127.0.0.1/file.bin", true, "127.0.0.1", 21, "", "", "/file.bin"},
        {"FTP://host:2121/a/b c.pak", true, "host", 2121, "", "", "/a/b c.pak"},
        {"ftp://user:secret@host/f", true, "host", 21, "user", "secret", "/f"},
        {"ftp://user:p@ss@host/f", true, "host", 21, "user", "p@ss", "/f"},
        {"ftp://user:p#s?s@host/f", true, "host", 21, "user", "p#s?s", "/f"},
        {"ftp://user@host", true, "host", 21, "user", "", "/"},
        {"http://host/f", false, "", 0, "", "", ""},
        {"ftp:///f", false, "", 0, "", "", ""},
        {"ftp://host:0/f", false, "", 0, "", "", ""},
        {"ftp://host:70000/f", false, "", 0, "", "", ""},
        {"ftp://host:x/f", false, "", 0, "", "", ""},
        {"ftp://host/f\r\nDELE f", false, "", 0, "", "", ""},
        {"ftp://us\ner@host/f", false, "", 0, "", "", ""},
        {"ftp://host/" + std::string(5000, 'a'), false, "", 0, "", "", ""},
    };
    for (const Row& row : rows) {
        FtpUrl url;
        EXPECT_EQ(ParseFtpUrl(row.url, url), row.ok) << row.url;
        if (!row.ok) continue;
        EXPECT_EQ(url.host, row.host) << row.url;
        EXPECT_EQ(url.port, row.port) << row.url;
        EXPECT_EQ(url.user, row.user) << row.url;
        EXPECT_EQ(url.password, row.password) << row.url;
        EXPECT_EQ(url.path, row.path) << row.url;
    }
}

}  // namespace
}  // namespace engine
