// test-main: gui
#include "menubar/EmergencyCodeSection.h"

#include "menubar/LinkLabel.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace vellomar {
namespace {

using Method = DisarmAuthenticator::Method;

struct EmergencyCodeSectionTest : ::testing::Test {
    QTemporaryDir folder;
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    test::ManualClock clock;
    EmergencyCode code{defaults, clock};
    EmergencyCodeSection section{code};

    void SetUp() override { section.show(); }

    template <typename T> T* find(const char* name)
    {
        QCoreApplication::processEvents(); // replaced controls go at the next turn
        for (T* child : section.findChildren<T*>(QLatin1String(name)))
            if (child->isVisible())
                return child;
        return nullptr;
    }
    QString explanation() { return find<QLabel>("explanation")->text(); }
    QLineEdit* openEditor()
    {
        find<LinkLabel>("setCode")->click();
        return find<QLineEdit>("codeField");
    }
    // Types the code after the chord, as the owner would while locked.
    bool enters(const QString& digits)
    {
        static const quint16 digitKeys[] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
        code.handleKey(2, 0x1C0000);
        for (QChar digit : digits)
            code.handleKey(digitKeys[digit.digitValue()], 0);
        return code.handleKey(36, 0);
    }
};

TEST(EmergencyCodeSectionText, ExplanationBySetAndMethod)
{
    struct Case {
        bool set;
        Method method;
        QString text;
    };
    const QString fingerprint = DisarmAuthenticator::title(Method::touchID);
    const QString password = DisarmAuthenticator::title(Method::password);
    const Case cases[] = {
        {true, Method::none,
         "No fingerprint or password on this computer: this code is how you disarm. The shortcut gives you 15 "
         "seconds to type it."},
        {true, Method::touchID,
         "A backup if " + fingerprint + " doesn't work while locked. Five wrong codes switch it off until you arm "
                                        "again."},
        {true, Method::password,
         "A backup if " + password + " doesn't work while locked. Five wrong codes switch it off until you arm again."},
        {false, Method::none,
         "This computer has no fingerprint or login password. Set a 4-8 digit code to be able to arm."},
        {false, Method::touchID,
         "Optional: a 4-8 digit backup to disarm without " + fingerprint + " while the keyboard is locked."},
        {false, Method::password,
         "Optional: a 4-8 digit backup to disarm without " + password + " while the keyboard is locked."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EmergencyCodeSection::explanation(c.set, c.method), c.text) << c.set << int(c.method);
}

TEST_F(EmergencyCodeSectionTest, TypedDraftsAndWhatSaveDoes)
{
    struct Case {
        const char* typed;
        bool saveEnabled;
    };
    const Case cases[] = {{"123", false}, {"12a4", false}, {"12 45", false}, {"123456789", false},
                          {"1234", true},  {"12345678", true}};
    for (const Case& c : cases) {
        code.clear();
        QLineEdit* field = openEditor();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        QTest::keyClicks(field, QLatin1String(c.typed));
        EXPECT_EQ(find<LinkLabel>("save")->isEnabled(), c.saveEnabled) << c.typed;
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(code.isSet(), c.saveEnabled) << c.typed;
        EXPECT_EQ(section.isEditing(), !c.saveEnabled) << c.typed;
        if (c.saveEnabled) {
            EXPECT_EQ(find<QLineEdit>("codeField"), nullptr);
            EXPECT_TRUE(enters(QLatin1String(c.typed))) << "the stored salt and hash accept the code";
        } else {
            EXPECT_EQ(find<QLineEdit>("codeField")->text(), QLatin1String(c.typed)) << "the draft stays";
            find<LinkLabel>("cancel")->click();
        }
    }
}

TEST_F(EmergencyCodeSectionTest, SaveButtonMatchesReturnAndNoDigitReachesTheLog)
{
    test::LogCapture logs;
    section.setUnlockMethod(Method::none);
    EXPECT_EQ(explanation(), EmergencyCodeSection::explanation(false, Method::none));
    QLineEdit* field = openEditor();
    QTest::keyClicks(field, QStringLiteral("48213"));
    find<LinkLabel>("save")->click();
    EXPECT_TRUE(code.isSet());
    EXPECT_FALSE(section.isEditing());
    EXPECT_EQ(explanation(), EmergencyCodeSection::explanation(true, Method::none));
    EXPECT_TRUE(find<LinkLabel>("setCode")->text().contains(QStringLiteral("CHANGE")));
    for (const platform::LogRecord& record : logs.records())
        EXPECT_FALSE(record.revealedMessage.contains(QStringLiteral("4821"))) << record.revealedMessage.toStdString();
    EXPECT_FALSE(defaults.stringValue(QStringLiteral("emergencyCodeHash")).value_or(QString()).contains(u"48213"));
}

TEST_F(EmergencyCodeSectionTest, RemoveAndCancel)
{
    ASSERT_TRUE(code.setCode(QStringLiteral("9999")));
    find<LinkLabel>("remove")->click();
    EXPECT_FALSE(code.isSet());
    EXPECT_EQ(find<LinkLabel>("remove"), nullptr);
    EXPECT_TRUE(find<LinkLabel>("setCode")->text().contains(QStringLiteral("SET")));
    EXPECT_EQ(explanation(), EmergencyCodeSection::explanation(false, Method::touchID));

    QTest::keyClicks(openEditor(), QStringLiteral("5678"));
    find<LinkLabel>("cancel")->click();
    EXPECT_FALSE(code.isSet());
    EXPECT_EQ(openEditor()->text(), QString()) << "reopening starts empty";
}

TEST_F(EmergencyCodeSectionTest, LinksDoNothingUnlessEditable)
{
    ASSERT_TRUE(code.setCode(QStringLiteral("1234")));
    section.setEditable(false);
    find<LinkLabel>("remove")->click();
    EXPECT_TRUE(code.isSet());
    find<LinkLabel>("setCode")->click();
    EXPECT_FALSE(section.isEditing());
}

} // namespace
} // namespace vellomar
