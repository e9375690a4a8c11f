/*
 * Tests ClientTranslation, which takes an output set plus content, name and dialog sets and builds
 * views over a client StrBufDict. VarsView and FileNamesView each return either the client itself
 * or a translating dictionary that writes through to it. DialogFromUtf8 and DialogToUtf8 return
 * converters or null. Each MakeViews replaces the views built before it, and Drop goes back to the
 * bare client. A value a view cannot translate is not stored, and MsgSupp::NoTrans is recorded in
 * the shared Error.
 */
#include "charset/clienttranslation.h"

#include <gtest/gtest.h>

#include <string>

#include "charset/charsetcvtunicode.h"
#include "support/error.h"
#include "support/msgsupp.h"

using namespace q9;

namespace {

TEST(ClientTranslation, Defaults) {
  const int same = ClientTranslation::kSameAsDefault;
  // The cases show the defaulting rules. Content left as kSameAsDefault takes the output set,
  // names take the content set, and the dialog takes the output set. For example, (17, 5, same,
  // same) becomes content 5, names 5, dialog 17, while the output is never changed.
  struct {
    int out, cont, names, dlg;
    int wantCont, wantNames, wantDlg;
  } const cases[] = {
      {1, same, same, same, 1, 1, 1}, {2, same, 1, same, 2, 1, 2},
      {17, 5, same, same, 5, 5, 17},  // names follow the content set
      {0, 0, 0, 0, 0, 0, 0},          {3, 1, 4, 5, 1, 4, 5},
  };
  for (const auto& c : cases) {
    ClientTranslation::Sets s =
        ClientTranslation::WithDefaults(c.out, c.cont, c.names, c.dlg);
    EXPECT_EQ(c.out, s.output);
    EXPECT_EQ(c.wantCont, s.content);
    EXPECT_EQ(c.wantNames, s.names);
    EXPECT_EQ(c.wantDlg, s.dialog);
  }
  // Output 0 with everything else left to default means no translation at all.
  EXPECT_TRUE(ClientTranslation::WithDefaults(0, same, same, same).IsNone());
}

class ClientTranslationTest : public ::testing::Test {
 protected:
  void Translate(int out, int cont, int names, int dlg) {
    views_.MakeViews(ClientTranslation::WithDefaults(out, cont, names, dlg));
  }
  StrBufDict client_;
  Error error_;
  // Members are built in declaration order, so client_ and error_ exist before this member takes
  // their addresses.
  ClientTranslation views_{&client_, &error_};
};

TEST_F(ClientTranslationTest, Utf8SharesOneValidatingView) {
  Translate(1, -2, -2, -2);
  ASSERT_TRUE(views_.IsTranslating());
  EXPECT_NE(&client_, views_.VarsView());
  // One set for both variables and names gives one shared view, not two.
  EXPECT_EQ(views_.VarsView(), views_.FileNamesView());
  views_.VarsView()->SetValue("good", "caf\xC3\xA9");
  views_.VarsView()->SetValue("bad", "caf\xE9");
  EXPECT_STREQ("caf\xC3\xA9", client_.GetValue("good")->Text());
  // The invalid value never reaches the client; only the error records that it was refused.
  EXPECT_EQ(nullptr, client_.GetValue("bad"));
  EXPECT_TRUE(error_.HasId(MsgSupp::NoTrans));
}

TEST_F(ClientTranslationTest, NoneLeavesTheClient) {
  Translate(1, -2, -2, -2);
  // The second call replaces the translating views built by the first rather than adding to them.
  Translate(0, 0, 0, 0);
  EXPECT_FALSE(views_.IsTranslating());
  EXPECT_EQ(&client_, views_.VarsView());
  EXPECT_EQ(&client_, views_.FileNamesView());
  EXPECT_EQ(nullptr, views_.DialogFromUtf8());
}

TEST_F(ClientTranslationTest, SeparateViewsForVariablesAndNames) {
  Translate(18, -2, 1, -2);  // variables in utf8-bom, names in utf8
  StrDict* vars = views_.VarsView();
  StrDict* names = views_.FileNamesView();
  ASSERT_NE(&client_, vars);
  ASSERT_NE(&client_, names);
  // Variables and names have different sets here, so each gets a view of its own.
  EXPECT_NE(vars, names);
  vars->Store(StrPtr("v"), StrPtr("hi"));
  vars->Store(StrPtr("bad"), StrPtr("caf\xE9"));  // validated on the way in
  names->Store(StrPtr("n"), StrPtr("f\xC3\xA9"));
  EXPECT_STREQ("hi", client_.GetValue("v")->Text());
  EXPECT_EQ(nullptr, client_.GetValue("bad"));
  EXPECT_STREQ("f\xC3\xA9", client_.GetValue("n")->Text());

  // Dialogue converters follow the output set.
  ASSERT_NE(nullptr, views_.DialogFromUtf8());
  ASSERT_NE(nullptr, views_.DialogToUtf8());

  // Drop returns both views to the client and clears the dialog converters.
  views_.Drop();
  EXPECT_EQ(&client_, views_.VarsView());
  EXPECT_EQ(&client_, views_.FileNamesView());
  EXPECT_EQ(nullptr, views_.DialogToUtf8());
}

// Names and protocol values are ASCII texts: a set wider than one byte
// cannot carry them, so it translates edited texts (and file contents)
// but leaves variables and file names alone.
TEST_F(ClientTranslationTest, WideSetsLeaveVariablesUntranslated) {
  for (int wide : {13, 17, 24}) {
    Translate(wide, -2, -2, -2);
    EXPECT_EQ(&client_, views_.VarsView()) << wide;
    EXPECT_EQ(&client_, views_.FileNamesView()) << wide;
    EXPECT_NE(nullptr, views_.DialogFromUtf8()) << wide;
  }
  // With names set to 1, the file-name view translates while variables still pass straight to the
  // client. The dialog converters are checked by their dynamic type.
  Translate(13, -2, 1, -2);  // names may still be translated
  EXPECT_EQ(&client_, views_.VarsView());
  EXPECT_NE(&client_, views_.FileNamesView());
  EXPECT_NE(nullptr, dynamic_cast<CharSetCvtUTF816*>(views_.DialogFromUtf8()));
  EXPECT_NE(nullptr, dynamic_cast<CharSetCvtUTF168*>(views_.DialogToUtf8()));
}

TEST(ClientTranslation, FileContentCharset) {
  StrBufDict message;
  // With no "charset" field the given default comes back; once the field is set, its value wins.
  EXPECT_EQ(17, ClientTranslation::FileContentCharset(message, 17));
  message.SetValue("charset", "3");
  EXPECT_EQ(3, ClientTranslation::FileContentCharset(message, 17));
}

}  // namespace
