#include "streams/JXStreams.h"

#include "support/MemoryStream.h"
#include "support/TempDir.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes BytesOf(const std::string& S) { return TBytes(S.begin(), S.end()); }

template <typename TException, typename TFunc> std::string MessageOf(TFunc&& Func) {
  try {
    Func();
  } catch (const TException& E) {
    return E.Message;
  }
  return "<no exception>";
}

// Runs Write on a writer over a memory stream and returns the bytes after the final flush.
template <typename TFunc> TBytes Written(TFunc&& Write) {
  TMemoryStream Stream;
  TJXWriter Writer(Stream);
  Write(Writer);
  Writer.FlushBuffer();
  return BytesOf(Stream.Data);
}

std::string Stored(const TBytes& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// File streams

class TJXFileStreamTest : public testing::Test {
protected:
  TTempDir Dir;
};

TEST_F(TJXFileStreamTest, RefusalsNameTheFileAsPassed) {
  // The backslash reaches the file system as a separator but stays in the message.
  std::string Missing = Dir.Path() + "/no\\such.pas";
  EXPECT_EQ(MessageOf<EFOpenError>([&] { TJXFileStream S(Missing, 0x20); }),
            "Cannot open file " + Missing);
  EXPECT_EQ(MessageOf<EFOpenError>([&] { TJXFileStream S(Dir.Path(), 0x20); }),
            "Cannot open file " + Dir.Path());
  std::string NoFolder = Dir.Path() + "/missing/out.pas";
  EXPECT_EQ(MessageOf<EFCreateError>([&] { TJXFileStream S(NoFolder, 0xFFFF); }),
            "Cannot create file " + NoFolder);
  EXPECT_FALSE(Dir.Exists("missing"));
}

TEST_F(TJXFileStreamTest, CreateEmptiesAndStreamsReadWriteSeekAndResize) {
  std::string Name = Dir.Write("f.bin", "old contents that must go");
  {
    TJXFileStream S(Name, 0xFFFF);
    EXPECT_EQ(S.Reposition(0, 2), 0);
    EXPECT_EQ(S.Write("0123456789", 10), 10);
    EXPECT_EQ(S.Reposition(-4, 2), 6);
    char Buf[8] = {};
    EXPECT_EQ(S.Read(Buf, 8), 4);
    EXPECT_EQ(std::string(Buf, 4), "6789");
    EXPECT_EQ(S.Read(Buf, 8), 0);  // the end
    S.Resize(3);
    EXPECT_EQ(S.Reposition(0, 1), 3);
    S.Resize(5);  // extends with zeros
    S.WriteAll("", 0);
  }
  EXPECT_EQ(Dir.Read("f.bin"), std::string("012\0\0", 5));

  TJXFileStream In(Name, 0x20);
  char Buf[8];
  EXPECT_EQ(In.Read(Buf, 8), 5);
  EXPECT_EQ(In.Write("x", 1), 0);  // opened for reading only
  EXPECT_EQ(In.Reposition(0, 7), -1);
}

TEST_F(TJXFileStreamTest, RefusedCreateLeavesAHeldFileIntact) {
  std::string Name = Dir.Write("held.pas", "keep me");
  TJXFileStream Reader1(Name, 0x20);
  TJXFileStream Reader2(Name, 0x20);  // others may read
  EXPECT_THROW(TJXFileStream(Name, 0xFFFF), EFCreateError);
  EXPECT_THROW(TJXFileStream(Name, 0x02), EFOpenError);
  EXPECT_EQ(Dir.Read("held.pas"), "keep me");
}

// A close that the system refuses may have lost written data: Close raises, and closes once.
TEST_F(TJXFileStreamTest, CloseReportsARefusedClose) {
  TJXFileStream Good(Dir.Path("good.pas"), 0xFFFF);
  Good.WriteAll("x", 1);
  Good.Close();
  EXPECT_LT(Good.Handle, 0);
  EXPECT_EQ(Dir.Read("good.pas"), "x");

  TJXFileStream Bad(Dir.Path("bad.pas"), 0xFFFF);
  ASSERT_TRUE(Platform::CloseFile(Bad.Handle));  // the descriptor goes behind the stream's back
  EXPECT_EQ(MessageOf<EWriteError>([&] { Bad.Close(); }), "Stream write error");
  EXPECT_LT(Bad.Handle, 0);  // the destructor closes nothing more
}

TEST(TJXHandleStream, FailuresReportThroughResultsExceptResize) {
  TJXHandleStream S(Platform::InvalidHandle);
  char Buf[4];
  EXPECT_EQ(S.Read(Buf, 4), 0);
  EXPECT_EQ(S.Write(Buf, 4), 0);
  EXPECT_EQ(S.Reposition(0, 0), -1);
  EXPECT_THROW(S.Resize(0), Exception);
  EXPECT_THROW(S.WriteAll(Buf, 4), EWriteError);
}

TEST(TJXStream, WriteAllRaisesOnAShortWriteAndIgnoresZeroBytes) {
  TMemoryStream S;
  S.WriteAll("abc", 3);
  S.WriteAll(nullptr, 0);
  EXPECT_EQ(S.WriteSizes, std::vector<std::int32_t>{3});
  S.FailWrites = true;
  S.WriteAll(nullptr, 0);  // nothing to write: nothing can fail
  EXPECT_EQ(MessageOf<EWriteError>([&] { S.WriteAll("abc", 3); }), "Stream write error");
}

// ---------------------------------------------------------------------------------------------
// Tagged values

TEST(TJXWriter, WritesTheShortestTaggedForm) {
  const std::pair<std::uint32_t, TBytes> Cardinals[] = {
      {0, {0x02, 0x00}},
      {127, {0x02, 0x7F}},
      {128, {0x03, 0x80}},
      {255, {0x03, 0xFF}},
      {256, {0x05, 0x00, 0x01}},
      {32767, {0x05, 0xFF, 0x7F}},
      {65535, {0x06, 0xFF, 0xFF}},
      {65536, {0x08, 0x00, 0x00, 0x01}},
      {0xFFFFFF, {0x09, 0xFF, 0xFF, 0xFF}},
      {0x1000000, {0x0B, 0x00, 0x00, 0x00, 0x01}},
      {0x80000000u, {0x0C, 0x00, 0x00, 0x00, 0x80}},
      {0xFFFFFFFFu, {0x0C, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& [V, Bytes] : Cardinals) {
    SCOPED_TRACE(V);
    EXPECT_EQ(Written([Value = V](TJXWriter& W) { W.WriteCardinal(Value); }), Bytes);
    TMemoryStream S(Stored(Bytes));
    TJXBinaryReader R(S);
    EXPECT_EQ(R.ReadCardinal(), V);
  }

  const std::pair<std::int32_t, TBytes> Integers[] = {
      {5, {0x02, 0x05}},
      {2147483647, {0x0B, 0xFF, 0xFF, 0xFF, 0x7F}},
      {-1, {0x01, 0xFF}},
      {-128, {0x01, 0x80}},
      {-129, {0x04, 0x7F, 0xFF}},
      {-32768, {0x04, 0x00, 0x80}},
      {-32769, {0x07, 0xFF, 0x7F, 0xFF}},
      {-8388609, {0x0A, 0xFF, 0xFF, 0x7F, 0xFF}},
      {-2147483647 - 1, {0x0A, 0x00, 0x00, 0x00, 0x80}},
  };
  for (const auto& [V, Bytes] : Integers) {
    SCOPED_TRACE(V);
    EXPECT_EQ(Written([Value = V](TJXWriter& W) { W.WriteInteger(Value); }), Bytes);
    TMemoryStream S(Stored(Bytes));
    TJXBinaryReader R(S);
    EXPECT_EQ(R.ReadInteger(), V);
  }
}

TEST(TJXWriter, WritesWideStringsWithTheirByteLength) {
  EXPECT_EQ(Written([](TJXWriter& W) { W.WriteWideString(u""); }), TBytes{0x22});
  EXPECT_EQ(Written([](TJXWriter& W) { W.WriteWideString(u"a\u00E9\u20AC"); }),
            (TBytes{0x23, 0x06, 'a', 0x00, 0xE9, 0x00, 0xAC, 0x20}));
  TBytes Long = Written([](TJXWriter& W) { W.WriteWideString(std::u16string(128, u'x')); });
  ASSERT_EQ(Long.size(), 3u + 256);
  EXPECT_EQ(TBytes(Long.begin(), Long.begin() + 3), (TBytes{0x24, 0x00, 0x01}));
}

TEST(TJXReader, RejectsTagsOutsideEachOperation) {
  struct TCase {
    const char* Operation;
    void (*Read)(TJXReader& R);
    std::vector<std::uint8_t> Tags;
  };
  const TCase Cases[] = {
      {"ReadCardinal", [](TJXReader& R) { R.ReadCardinal(); }, {0, 1, 4, 7, 10, 13, 25, 29, 39}},
      {"ReadInteger", [](TJXReader& R) { R.ReadInteger(); }, {0, 12, 13, 24, 28, 34, 255}},
      {"ReadWideString", [](TJXReader& R) { R.ReadWideString(); }, {0, 2, 12, 28, 39, 255}},
  };
  for (const TCase& Case : Cases) {
    for (std::uint8_t Tag : Case.Tags) {
      SCOPED_TRACE(std::string(Case.Operation) + " tag " + std::to_string(Tag));
      TMemoryStream S(std::string(1, char(Tag)) + std::string(16, '\0'));
      TJXReader R(S);
      EXPECT_EQ(MessageOf<EReadError>([&] { Case.Read(R); }), "Invalid Element Type");
    }
  }
}

TEST(TJXReader, ReadsStringsOfEveryTagAcrossRefills) {
  std::u16string Big(70000, u'\0');  // a byte length of three bytes, over several pieces
  for (std::size_t I = 0; I < Big.size(); ++I)
    Big[I] = char16_t(I * 7919);
  TMemoryStream S;
  {
    TJXWriter W(S, 5);  // small buffers put refills and flushes inside every value
    W.WriteWideString(Big);
    W.WriteWideString(u"");
    W.FlushBuffer();
  }
  S.Data += "\x1D";                                   // empty byte string
  S.Data += std::string("\x1E\x03") + "abc";          // one length byte
  S.Data += std::string("\x21\x02\0\0\0", 5) + "xy";  // four length bytes
  S.Data += std::string("\x26\x02\0\0\0z\0", 7);      // a wide string, four length bytes
  TJXReader R(S, 3);
  EXPECT_EQ(R.ReadWideString(), Big);
  EXPECT_EQ(R.ReadWideString(), u"");
  EXPECT_EQ(R.ReadWideString(), u"");
  EXPECT_EQ(R.ReadWideString(), u"abc");
  EXPECT_EQ(R.ReadWideString(), u"xy");
  EXPECT_EQ(R.ReadWideString(), u"z");
}

TEST(TJXReader, DamagedStringLengthsFailWithoutTrustingThem) {
  const std::pair<std::string, const char*> Cases[] = {
      {"\x23\x03"
       "abc",
       "Invalid Element Type"},  // odd byte length
      {"\x26\xFE\xFF\xFF\xFF"
       "abcd",
       "Stream read error"},  // 4 GB promised, 4 bytes there
      {"\x21\xFF\xFF\xFF\xFF"
       "abcd",
       "Stream read error"},
  };
  for (const auto& [Data, Message] : Cases) {
    SCOPED_TRACE(testing::PrintToString(Data));
    TMemoryStream S(Data);
    TJXReader R(S);
    EXPECT_EQ(MessageOf<EReadError>([&] { R.ReadWideString(); }), Message);
  }
}

TEST(TJXReader, ReadingPastTheEndFailsAtTheFirstEmptyRefill) {
  TMemoryStream S("\x02\x05\x05\x01", 1);
  TJXReader R(S, 2);
  EXPECT_EQ(R.ReadCardinal(), 5u);
  EXPECT_EQ(MessageOf<EReadError>([&] { R.ReadCardinal(); }), "Stream read error");
  EXPECT_EQ(S.Pos, S.Data.size());  // the bytes before the end were consumed
  EXPECT_EQ(MessageOf<EReadError>([&] { R.ReadTag(); }), "Stream read error");
  std::uint8_t Buf[1];
  R.ReadBuffer(Buf, 0);  // nothing asked, nothing read
}

TEST(TJXWriter, FlushesFullBuffersAndRaisesOnAShortWrite) {
  TMemoryStream S;
  TJXWriter W(S, 4);
  W.WriteBuffer("0123456789", 10);
  EXPECT_EQ(S.WriteSizes, (std::vector<std::int32_t>{4, 4}));
  W.WriteTag('!');
  W.FlushBuffer();
  W.FlushBuffer();  // nothing pending: no write
  EXPECT_EQ(S.WriteSizes, (std::vector<std::int32_t>{4, 4, 3}));
  EXPECT_EQ(S.Data, "0123456789!");

  S.FailWrites = true;
  W.WriteCardinal(1);
  EXPECT_EQ(MessageOf<EWriteError>([&] { W.FlushBuffer(); }), "Stream write error");
}
