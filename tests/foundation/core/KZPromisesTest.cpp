/*
 * Checks that CheckPromise raises PromiseException with the message Broken Promise only for a null
 * pointer, and pins the exception hierarchy: SoftException and ESeriousError derive from
 * KZException, while PromiseException derives from Exception and not from KZException.
 */
#include "foundation/core/KZPromises.h"
#include "foundation/core/KZGlobal.h"

#include <gtest/gtest.h>

TEST(KZPromises, CheckPromiseRaisesOnlyForAnEmptySlot)
{
    try {
        CheckPromise(static_cast<const void*>(nullptr));
        FAIL() << "no exception";
    } catch (const PromiseException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Broken Promise"));
        EXPECT_EQ(e.ClassName(), QStringLiteral("PromiseException"));
    }
    int anything = 0;
    EXPECT_NO_THROW(CheckPromise(&anything));
}

TEST(KZGlobal, ExceptionHierarchy)
{
    // Handlers rely on catching SoftException as KZException, and on PromiseException not being one.
    EXPECT_TRUE((std::is_base_of_v<KZException, SoftException>));
    EXPECT_TRUE((std::is_base_of_v<KZException, ESeriousError>));
    EXPECT_FALSE((std::is_base_of_v<KZException, PromiseException>));
    EXPECT_TRUE((std::is_base_of_v<Exception, PromiseException>));

    // what() answers the message as UTF-8 bytes, so the umlaut and sharp s each take two bytes.
    const SoftException soft(QStringLiteral("Gr\u00fc\u00dfe"));
    EXPECT_STREQ(soft.what(), "Gr\xc3\xbc\xc3\x9f"
                              "e");
    EXPECT_EQ(soft.ClassName(), QStringLiteral("SoftException"));
}
