/*
 * Gives each secrets test an isolated machine. SetUp points the key-source registry and
 * settings-value store hooks at static in-memory maps, fixes the machine GUID and user SID, puts
 * the credential store under a temporary folder and swaps the warning hook for one that collects
 * texts. TearDown restores the real sources and the saved hooks. ResetSecrets runs on both sides,
 * so cached keys, the passwords and the global settings fields are the same at every test's start
 * and end.
 */
#pragma once

#include "foundation/core/KZPromises.h"
#include "foundation/settings/KZUserSID.h"
#include "foundation/settings/RaduDevaradSharedClass.h"
#include "platform/credentials/CredentialStore.h"

#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>

// A machine of its own for every test: registry values, settings values and the credential store in
// memory or a temporary folder, every cached key forgotten, the settings password empty and the
// settings object's fields that the secrets code reads back at their start.
class TSecretsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The maps are statics shared by all tests, so they are emptied before the hooks are
        // pointed at them.
        Registry().clear();
        Settings().clear();
        RegistryWrites() = 0;
        // Reads join HKLM or HKCU, key and name with backslashes into one map key. Writes always
        // go under HKCU and are counted, so tests can check how often a replacement GUID was
        // stored.
        KeySourceRegistry() = {
            [](bool localMachine, const QString& key, const QString& name) {
                // The lock is taken because tests fill the key caches from several threads at
                // once.
                const std::lock_guard lock(FLock);
                return Registry().value((localMachine ? QStringLiteral("HKLM\\") : QStringLiteral("HKCU\\")) +
                                        key + QLatin1Char('\\') + name);
            },
            [](const QString& key, const QString& name, const QString& value) {
                const std::lock_guard lock(FLock);
                ++RegistryWrites();
                Registry().insert(QStringLiteral("HKCU\\") + key + QLatin1Char('\\') + name, value);
                return true;
            },
        };
        // Section and name are upper-cased into section/name keys, so tests find values as
        // MAIN/NAME whatever case the code uses; the last two lambdas report a fixed settings file
        // path and registry key.
        SettingsValueStore() = {
            [](const QString& section, const QByteArray& name) {
                return Settings().value(section.toUpper() + QLatin1Char('/') +
                                        QString::fromUtf8(name).toUpper());
            },
            [](const QString& section, const QByteArray& name, const QByteArray& value) {
                Settings().insert(section.toUpper() + QLatin1Char('/') + QString::fromUtf8(name).toUpper(),
                                  value);
            },
            [](const QString& section, const QByteArray& name) {
                Settings().remove(section.toUpper() + QLatin1Char('/') + QString::fromUtf8(name).toUpper());
            },
            [] { return QStringLiteral("/settings/Quorvanta.ini"); },
            [] { return QStringLiteral("Software\\Quorvanta"); },
        };
        // A fixed machine GUID gives every test the same machine key unless the test removes it.
        SetMachineGuid(QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0"));
        UserSIDReader = [] { return QStringLiteral("S-1-22-1-1000"); };
        SetCredentialStore(
            std::make_unique<TFileCredentialStore>(FDir.path() + QStringLiteral("/credentials")));
        ResetSecrets();
        Warnings().clear();
        // All three hooks are saved, though only the warning hook is replaced here, so tests may
        // replace the other two and still have them restored.
        FSavedWarningHook = ShowInfoOrWarningHook;
        FSavedSecretInputHook = SecretInputDialogHook;
        FSavedTextInputHook = GetTextInputHook;
        // The warning hook records the text and answers true without showing anything.
        ShowInfoOrWarningHook = [](const QString& text, bool) {
            Warnings().append(text);
            return true;
        };
    }

    void TearDown() override
    {
        RestoreKeySourceRegistry();
        RestoreSettingsValueStore();
        ShowInfoOrWarningHook = FSavedWarningHook;
        SecretInputDialogHook = FSavedSecretInputHook;
        GetTextInputHook = FSavedTextInputHook;
        // The SID reader goes back to SystemUserSID rather than to a saved value.
        UserSIDReader = SystemUserSID;
        SetCredentialStore(nullptr);
        ResetSecrets();
    }

    // The settings kind returns to legacy and the vault and decrypt-failure flags to false, so one
    // test's changes to the global settings do not reach the next.
    static void ResetSecrets()
    {
        ReleaseSettingsKeyCaches();
        SetSettingsEncryptionPassword(TPasswordString());
        SetOtherMachineKey(TPasswordString());
        tProgramSettings& s = ProgramSettings();
        s.SettingsEncryptionType = ewsLegacy;
        s.UseSystemVaultForConfigPassword = false;
        s.UseSystemVaultForCredentials = false;
        s.UnableToDecryptStuffInGlobalSettings = false;
    }

    // An empty guid removes the value, standing for a machine that has no machine GUID.
    static void SetMachineGuid(const QString& guid)
    {
        const std::lock_guard lock(FLock);
        const QString name = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Cryptography\\MachineGuid");
        if (guid.isEmpty())
            Registry().remove(name);
        else
            Registry().insert(name, guid);
    }

    // Function-local statics give one map per process, reachable from the hook lambdas, which
    // capture nothing from the fixture.
    static QMap<QString, QString>& Registry()
    {
        static QMap<QString, QString> values;
        return values;
    }
    static int& RegistryWrites()
    {
        static int writes = 0;
        return writes;
    }
    static QMap<QString, QByteArray>& Settings()
    {
        static QMap<QString, QByteArray> values;
        return values;
    }
    static QStringList& Warnings()
    {
        static QStringList texts;
        return texts;
    }

    QTemporaryDir FDir;
    TShowInfoOrWarningHook FSavedWarningHook = nullptr;
    TSecretInputDialogHook FSavedSecretInputHook = nullptr;
    TGetTextInputHook FSavedTextInputHook = nullptr;
    // Declared inline static so the header defines one mutex shared by every file that includes
    // it.
    static inline std::mutex FLock;
};
