/*
 * Sends raw request bodies through decodeRequest and the resulting structs through checkRequest.
 * Decoding fills a struct the caller owns and returns false when the body is not valid JSON of the
 * expected shape. checkRequest then looks at limits on the decoded values and returns a Failure
 * with the message, or nullopt when there is nothing to refuse.
 */
#include "failure_printing.h"
#include "requests.h"

#include <gtest/gtest.h>

namespace kevo {
namespace {

TEST(RequestDecoding, ReadsDocumentedKeysInAnyLetterCase)
{
    // Keys match whatever their letter case, and the unknown key is skipped together with its
    // nested array and object.
    ConnectRequest connect;
    ASSERT_TRUE(
        decodeRequest(R"({"SERIAL_NO":"KQ0000000001","Ip":"127.0.0.1","pOrT":59001,"extra":[1,{"x":2}]})", connect));
    EXPECT_EQ(connect.SerialNo, "KQ0000000001");
    EXPECT_EQ(connect.IP, "127.0.0.1");
    EXPECT_EQ(connect.Port, 59001);

    CheckoutRequest checkout;
    ASSERT_TRUE(decodeRequest(
        R"({"items":[{"section":3,"price":12.5,"quantity":2,"name":"Çay"},{"price":1}],"payment_type":1})", checkout));
    // Stops the test here if the size is wrong, because the lines below index both elements.
    ASSERT_EQ(checkout.Items.size(), 2u);
    EXPECT_EQ(checkout.Items[0].Section, 3);
    EXPECT_EQ(checkout.Items[0].Price, 12.5);
    EXPECT_EQ(checkout.Items[0].Quantity, 2.0);
    EXPECT_EQ(checkout.Items[0].Name, "Çay");
    EXPECT_EQ(checkout.Items[1].Section, 0);
    EXPECT_EQ(checkout.Items[1].Quantity, 0.0);
    EXPECT_EQ(checkout.PaymentType, 1);
}

TEST(RequestDecoding, MissingKeysAndNullsLeaveZero)
{
    SaleProcessRequest process{7, 9.0};
    ASSERT_TRUE(decodeRequest("{}", process));
    EXPECT_EQ(process.PaymentType, 7);  // untouched: callers start from zero

    AddItemRequest item;
    ASSERT_TRUE(decodeRequest(R"({"section":null,"name":null})", item));
    EXPECT_EQ(item.Section, 0);
    EXPECT_EQ(item.Name, "");

    KeypadRequest keypad;
    // A body that is just null is accepted like {} and leaves the struct as it was.
    ASSERT_TRUE(decodeRequest("null", keypad));
    EXPECT_FALSE(keypad.Lock);
}

// What follows the value could be read differently by another reader: only
// white space may.
TEST(RequestDecoding, OnlyWhiteSpaceMayFollowTheValue)
{
    LoginRequest login;
    ASSERT_TRUE(decodeRequest(" {\"cashier_name\":\"AYŞE\"} \r\n\t", login));
    EXPECT_EQ(login.CashierName, "AYŞE");
    // Each body begins with a complete value that would decode by itself, so what follows it is
    // the sole reason for the refusal.
    for (const char* body :
         {R"({"cashier_name":"AYŞE"} trailing garbage {)", R"({"lock":true}=x)", "{}{}", "{} 1", "null,"}) {
        KeypadRequest keypad;
        EXPECT_FALSE(decodeRequest(body, keypad)) << body;
    }
}

// Only one more element than allowed is decoded: enough to refuse the list.
TEST(RequestDecoding, LongBasketsAreDecodedOnlyFarEnoughToRefuseThem)
{
    std::string items;
    for (int i = 0; i < 2000; ++i)
        items += std::string(i ? "," : "") + R"({"price":1,"name":"Su"})";
    CheckoutRequest checkout;
    ASSERT_TRUE(decodeRequest("{\"items\":[" + items + "]}", checkout));
    // The limit is 500, so 501 of the 2000 elements are kept. Decoding still succeeds; it is
    // checkRequest that refuses the list, and keeping just 500 would let an overlong basket pass
    // as a valid one.
    EXPECT_EQ(checkout.Items.size(), kMaxBasketItems + 1);
    EXPECT_EQ(checkRequest(checkout), (Failure{ErrorKind::BadRequest, "Sepette en fazla 500 ürün olabilir"}));
}

TEST(RequestDecoding, CashierNamesArePrintableAndWithinTheRegistersLength)
{
    // The limit counts bytes, not letters: AYŞE ÇELİK has 10 characters but takes 13 bytes in
    // UTF-8. 96 bytes pass and 97 do not.
    EXPECT_EQ(checkRequest(LoginRequest{std::string(96, 'A')}), std::nullopt);
    EXPECT_EQ(checkRequest(LoginRequest{"AYŞE ÇELİK"}), std::nullopt);
    EXPECT_EQ(checkRequest(LoginRequest{std::string(97, 'A')}),
              (Failure{ErrorKind::BadRequest, "kasiyer adı en fazla 96 bayt olabilir"}));
    // The last name ends in U+0085, a control character that takes two bytes in UTF-8, so looking
    // for bytes below 0x20 would miss it.
    for (const char* name : {"A\nB", "\x1b[2J", "A\x7f", "A\xc2\x85"})
        EXPECT_EQ(checkRequest(LoginRequest{name}),
                  (Failure{ErrorKind::BadRequest,
                           "kasiyer adı kontrol karakteri içeriyor (yalnızca yazdırılabilir karakterler)"}))
            << name;
}

TEST(RequestDecoding, BoundaryValuesFit)
{
    AddItemRequest item;
    // 255 is the highest section. Price may use an exponent, unlike the integer fields, and the
    // negative quantity decodes because ranges are left to the later check.
    ASSERT_TRUE(decodeRequest(R"({"section":255,"price":1e2,"quantity":-0.5})", item));
    EXPECT_EQ(item.Section, 255);
    EXPECT_EQ(item.Price, 100.0);
    EXPECT_EQ(item.Quantity, -0.5);

    ConnectRequest connect;
    ASSERT_TRUE(decodeRequest(R"({"port":2147483647})", connect));
    EXPECT_EQ(connect.Port, 2147483647);
}

// Every body here must be refused: a 400 "Geçersiz JSON formatı" at the API.
TEST(RequestDecoding, RefusesBodiesThatDoNotFit)
{
    // Integers must be written as plain digits: 1.0 and 1e3 are whole numbers but are refused for
    // their form. 2147483648 is one above the highest port value that decodes.
    const char* connectBodies[] = {
        "",                       // empty body
        "   ",                    // only white space
        "{\"serial_no\":",        // cut short
        "[]",                     // not an object
        "\"text\"",               // not an object
        "{\"serial_no\":12}",     // number for text
        "{\"port\":\"59000\"}",   // text for number
        "{\"port\":1.5}",         // fraction for an integer
        "{\"port\":1.0}",         // fraction form for an integer
        "{\"port\":1e3}",         // exponent form for an integer
        "{\"port\":2147483648}",  // above the integer's range
        "{\"port\":18446744073709551616}",
        "{\"port\":true}",
    };
    for (const char* body : connectBodies) {
        ConnectRequest connect;
        EXPECT_FALSE(decodeRequest(body, connect)) << body;
    }

    // Section takes 0 to 255, so 256 and -1 are each one step outside. Text and booleans are not
    // converted to numbers.
    const char* itemBodies[] = {
        "{\"section\":256}", "{\"section\":-1}", "{\"section\":1.5}", "{\"price\":\"12\"}", "{\"quantity\":false}",
    };
    for (const char* body : itemBodies) {
        AddItemRequest item;
        EXPECT_FALSE(decodeRequest(body, item)) << body;
    }

    // One bad element, such as a section of 300, refuses the whole body and not just that item.
    const char* checkoutBodies[] = {
        "{\"items\":{}}",
        "{\"items\":[1]}",
        "{\"items\":[{\"section\":300}]}",
        "{\"payment_type\":\"1\"}",
    };
    for (const char* body : checkoutBodies) {
        CheckoutRequest checkout;
        EXPECT_FALSE(decodeRequest(body, checkout)) << body;
    }

    KeypadRequest keypad;
    // A number does not stand in for a boolean, not even 1 for true.
    EXPECT_FALSE(decodeRequest("{\"lock\":1}", keypad));
}

}  // namespace
}  // namespace kevo
