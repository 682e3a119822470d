/*
 * Tests the settings-encryption password prompt by replacing its two input hooks with scripted
 * answers held in the process-wide TAnswers object. Reset loads one queue for the main password
 * dialog and one for the re-entry prompt, clears the counters and recorded texts, and installs
 * hooks that pop the next answer under Lock; an empty queue reports a cancel. Each test then
 * drives PromptForSettingsEncryptionPassword or the decrypt functions and checks the dialog count,
 * prompt texts, warnings and stored settings. WhileShown runs test code while a dialog is open,
 * which the nested and cross-thread tests need. The last test puts back the fixture's saved hooks
 * so that the real input dialog answers.
 */
#include "SecretsFixture.h"

#include "foundation/core/KZETagUtils.h"
#include "foundation/ui/GetInput.h"
#include "foundation/ui/KZButton.h"
#include "foundation/ui/UserIO.h"
#include "tests/support/DialogAnswers.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <thread>

namespace {

// Answers the settings-password dialogs from a list; an exhausted list cancels.
struct TAnswers
{
    // Guards every field below, because the hooks are also called from the worker threads of the
    // lock test.
    std::mutex Lock;
    std::deque<QString> Dialog;
    std::deque<QString> ReEntry;
    // Counts only calls to the main dialog hook; re-entry prompts are not counted.
    int DialogCount = 0;
    QStringList Texts;
    // Runs inside the dialog, for a test that acts while a dialog is shown.
    std::function<void()> WhileShown;

    // The hook lambdas capture nothing, so they reach the shared state through this function-local
    // static.
    static TAnswers& Instance()
    {
        static TAnswers answers;
        return answers;
    }
    void Reset(std::deque<QString> dialog, std::deque<QString> reEntry = {})
    {
        const std::lock_guard lock(Lock);
        Dialog = std::move(dialog);
        ReEntry = std::move(reEntry);
        DialogCount = 0;
        Texts.clear();
        WhileShown = nullptr;
        // Checks the length limit of 1000, records the prompt text, and pops the next answer; with
        // the queue empty it sets canceled and returns an empty string.
        SecretInputDialogHook = [](const QString& text, std::int32_t maxLength, bool& canceled) {
            EXPECT_EQ(maxLength, 1000);
            TAnswers& a = Instance();
            std::function<void()> whileShown;
            QString answer;
            {
                const std::lock_guard held(a.Lock);
                ++a.DialogCount;
                a.Texts.append(text);
                whileShown = a.WhileShown;
                canceled = a.Dialog.empty();
                if (!canceled) {
                    answer = a.Dialog.front();
                    a.Dialog.pop_front();
                }
            }
            if (whileShown)
                whileShown();
            return answer;
        };
        // Answers only the confirmation prompt, which must be asked as a hidden password input.
        GetTextInputHook = [](const QString& msg, std::int32_t, bool& canceled, bool password,
                              const QString&) {
            EXPECT_EQ(msg, QStringLiteral("Please re-enter the password phrase."));
            EXPECT_TRUE(password);
            TAnswers& a = Instance();
            const std::lock_guard held(a.Lock);
            canceled = a.ReEntry.empty();
            QString answer = canceled ? QString() : a.ReEntry.front();
            if (!canceled)
                a.ReEntry.pop_front();
            return answer;
        };
    }
};

const QString ForgotWarning =
    QStringLiteral("You did not specify the correct settings encryption password.\n\n"
                   "If you forgot your password, please contact ") +
    SupportAddress + QStringLiteral(" for help.");
const QString WrongWarning = QStringLiteral("The settings password seems to be incorrect. Please try again.");

// Writes the verification value for the password, then clears the password in memory so the prompt
// under test starts with none set.
void StoreVerificationFor(const QString& password)
{
    SetSettingsEncryptionPassword(TPasswordString(password));
    SaveVerificationString();
    SetSettingsEncryptionPassword(TPasswordString());
}

} // namespace

using TSettingsPasswordTest = TSecretsTest;

// Twenty empty answers are queued, but the prompt stops after eleven dialogs and shows the warning
// once. With the first flag set, a cancel on the first dialog still returns true and leaves the
// encryption type as ewsUserSID.
TEST_F(TSettingsPasswordTest, ElevenEmptyAnswersOrOneCancelEndThePrompt)
{
    TAnswers& a = TAnswers::Instance();
    a.Reset(std::deque<QString>(20, QString()));
    EXPECT_FALSE(PromptForSettingsEncryptionPassword(false, false, true, QStringLiteral("test")));
    EXPECT_EQ(a.DialogCount, 11);
    EXPECT_EQ(Warnings(), QStringList{ForgotWarning});
    EXPECT_EQ(a.Texts.value(0), QStringLiteral("Please enter the settings encryption password phrase."));

    a.Reset({});
    EXPECT_TRUE(PromptForSettingsEncryptionPassword(true, false, true, QStringLiteral("test")));
    EXPECT_EQ(a.DialogCount, 1);
    EXPECT_EQ(ProgramSettings().SettingsEncryptionType.load(), ewsUserSID);
}

// "wrong" fails the stored verification and gives one warning; the second dialog's "right" is
// accepted, so there are two dialogs in all.
TEST_F(TSettingsPasswordTest, AWrongPasswordIsAskedAgain)
{
    StoreVerificationFor(QStringLiteral("right"));
    TAnswers& a = TAnswers::Instance();
    a.Reset({QStringLiteral("wrong"), QStringLiteral("right")});
    EXPECT_TRUE(PromptForSettingsEncryptionPassword(false, false, false, QStringLiteral("test")));
    EXPECT_EQ(Warnings(), QStringList{WrongWarning});
    EXPECT_EQ(GetSettingsEncryptionPassword(), QStringLiteral("right"));
    EXPECT_EQ(a.DialogCount, 2);
}

// With the second flag set, "first" is confirmed by "typo" and fails, so the dialog asks again;
// "second" is confirmed by "second". That makes two dialogs and uses both re-entry answers.
TEST_F(TSettingsPasswordTest, ANewPasswordIsTypedTwiceAndItsFingerprintKept)
{
    TAnswers& a = TAnswers::Instance();
    a.Reset({QStringLiteral("first"), QStringLiteral("second")},
            {QStringLiteral("typo"), QStringLiteral("second")});
    EXPECT_TRUE(PromptForSettingsEncryptionPassword(false, true, false, QStringLiteral("test")));
    EXPECT_EQ(a.DialogCount, 2);
    EXPECT_EQ(
        a.Texts.value(0),
        QStringLiteral("Please enter the password phrase that should be used to encrypt your settings."));
    EXPECT_TRUE(Warnings().value(0).startsWith(
        QStringLiteral("You will be asked to re-enter the password phrase now.")));

    // The verification value decrypts to the MD5 hex of the accepted password, so only that
    // password verifies.
    const QByteArray stored = Settings().value(QStringLiteral("MAIN/PASSWORDVERIFICATIONSTRING"));
    ASSERT_TRUE(stored.startsWith("XAMGP"));
    bool recognised = false;
    EXPECT_EQ(DecryptSettingStringCore(stored, recognised), MD5Hex("second"));
    EXPECT_TRUE(VerifySettingsPassword());
    SetSettingsEncryptionPassword(TPasswordString(QStringLiteral("first")));
    EXPECT_FALSE(VerifySettingsPassword());
}

TEST_F(TSettingsPasswordTest, AValueOfThePasswordKindAsksForThePassword)
{
    SetSettingsEncryptionPassword(TPasswordString(QStringLiteral("pass phrase")));
    const QByteArray stored = EncryptSettingString("secret", ewsPassword);
    ASSERT_TRUE(stored.startsWith("XAMGP"));
    // Clears the key, so decrypting a value of the password kind must prompt.
    ResetSecrets();

    TAnswers& a = TAnswers::Instance();
    a.Reset({});
    // A canceled prompt yields an empty result; then the right phrase decrypts, and the second
    // decrypt opens no further dialog.
    EXPECT_TRUE(DecryptSettingString(stored, false, false).isEmpty()) << "canceled: nothing is decrypted";
    EXPECT_EQ(a.DialogCount, 1);

    a.Reset({QStringLiteral("pass phrase")});
    EXPECT_EQ(DecryptSettingString(stored, false, false), QByteArray("secret"));
    EXPECT_EQ(a.DialogCount, 1);
    EXPECT_EQ(DecryptSettingString(stored, false, false), QByteArray("secret"));
    EXPECT_EQ(a.DialogCount, 1) << "the key is kept";
}

TEST_F(TSettingsPasswordTest, WithTheVaultOptionThePasswordIsKeptThere)
{
    // With the vault option, confirming a new password stores a handle setting with the prefix
    // that is checked.
    ProgramSettings().UseSystemVaultForConfigPassword = true;
    TAnswers& a = TAnswers::Instance();
    a.Reset({QStringLiteral("vaulted")}, {QStringLiteral("vaulted")});
    EXPECT_TRUE(PromptForSettingsEncryptionPassword(false, true, false, QStringLiteral("test")));
    EXPECT_TRUE(Settings().value(QStringLiteral("MAIN/SETTINGSPASSWORDHANDLE")).startsWith("XAMGVW"));

    SetSettingsEncryptionPassword(TPasswordString());
    a.Reset({});
    // Once the in-memory password is cleared, the prompt takes it back from the vault without any
    // dialog.
    EXPECT_TRUE(PromptForSettingsEncryptionPassword(false, false, true, QStringLiteral("test")));
    EXPECT_EQ(a.DialogCount, 0);
    EXPECT_EQ(GetSettingsEncryptionPassword(), QStringLiteral("vaulted"));

    // Forgetting removes both the handle setting and the stored credential.
    ForgetSettingsPassword();
    EXPECT_FALSE(Settings().contains(QStringLiteral("MAIN/SETTINGSPASSWORDHANDLE")));
    TCredential credential;
    EXPECT_FALSE(
        CredRead(QStringLiteral("Quorvanta_[Global]_MainConfigPassword"), CRED_TYPE_GENERIC, credential));
}

// A prompt started while the main thread's dialog is shown returns false at once and opens no
// second dialog.
TEST_F(TSettingsPasswordTest, TheMainThreadGetsNoSecondPromptWhileOneIsShown)
{
    ASSERT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    TAnswers& a = TAnswers::Instance();
    a.Reset({QStringLiteral("pw")});
    bool nested = true;
    a.WhileShown = [&nested] {
        nested = PromptForSettingsEncryptionPassword(false, false, true, QStringLiteral("x"));
    };
    EXPECT_TRUE(PromptForSettingsEncryptionPassword(false, false, true, QStringLiteral("test")));
    EXPECT_FALSE(nested);
    EXPECT_EQ(a.DialogCount, 1);
}

TEST_F(TSettingsPasswordTest, APromptForANewPasswordNeverFreesTheLockOfAnother)
{
    TAnswers& a = TAnswers::Instance();
    a.Reset({QStringLiteral("pw"), QStringLiteral("pw")}, {QStringLiteral("pw")});
    std::mutex m;
    std::condition_variable cv;
    bool inDialog = false;
    bool release = false;
    // The first dialog (thread A) stays open until the test lets it go.
    a.WhileShown = [&] {
        std::unique_lock lock(m);
        if (inDialog)
            return;
        inDialog = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    bool resultA = false;
    std::thread threadA(
        [&] { resultA = PromptForSettingsEncryptionPassword(false, false, false, QStringLiteral("A")); });
    {
        // Waits until A is inside its dialog, so that B and C run while A holds the prompt.
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return inDialog; });
    }
    // B asks for a new password: it does not wait for A, and must leave A's lock alone.
    bool resultB = false;
    std::thread([&] {
        resultB = PromptForSettingsEncryptionPassword(false, true, false, QStringLiteral("B"));
    }).join();
    EXPECT_TRUE(resultB);
    // C finds the lock still taken by A: it waits and takes the password B gave, without a dialog.
    bool resultC = false;
    std::thread([&] {
        resultC = PromptForSettingsEncryptionPassword(false, false, false, QStringLiteral("C"));
    }).join();
    EXPECT_TRUE(resultC);
    // A used the first "pw", and B used the second plus the re-entry "pw"; C opened none.
    EXPECT_EQ(a.DialogCount, 2) << "A and B only";
    {
        const std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // A is released only after B and C are checked, then returns true with the password it was
    // given.
    threadA.join();
    EXPECT_TRUE(resultA);
}

TEST_F(TSettingsPasswordTest, TheDialogAreaAsksInItsInputDialogWithTheTextHidden)
{
    // Restores the hooks saved by the fixture, so the real TfGetInput dialog is shown and answered
    // through TDialogAnswers.
    SecretInputDialogHook = FSavedSecretInputHook;
    GetTextInputHook = FSavedTextInputHook;
    ASSERT_NE(SecretInputDialogHook, nullptr) << "filled when the dialog area starts";
    TDialogAnswers answers;
    // Types "phrase", expects the field to show six asterisks, and confirms.
    const auto typeAndConfirm = [](const QString& prompt) {
        return [prompt](TfGetInput& d) {
            EXPECT_EQ(d.lbLabel->text(), prompt);
            EXPECT_FALSE(d.edStdEdit->isHidden());
            QTest::keyClicks(d.edStdEdit, QStringLiteral("phrase"));
            EXPECT_EQ(d.edStdEdit->displayText(), QStringLiteral("******"));
            d.OK->click();
        };
    };
    answers.Then<TfGetInput>(typeAndConfirm(
        QStringLiteral("Please enter the password phrase that should be used to encrypt your settings.")));
    answers.Then<TfGetInput>(typeAndConfirm(QStringLiteral("Please re-enter the password phrase.")));
    EXPECT_TRUE(PromptForSettingsEncryptionPassword(false, true, false, QStringLiteral("test")));
    EXPECT_EQ(GetSettingsEncryptionPassword(), QStringLiteral("phrase"));
    EXPECT_EQ(answers.Shown, 2);
    // Both dialogs were shown, and PasswordInput is false again afterwards.
    EXPECT_FALSE(PasswordInput);
}
