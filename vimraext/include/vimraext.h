/*
 * vimraext.h: the whole interface of the vimraext device library.
 *
 * The library pairs with an electronic cash register with a built-in card
 * terminal (the ECR) over TCP and runs fiscal operations on it. Every export is
 * a plain C function. Unless its description says otherwise an export:
 *
 *   - returns a 32-bit result code (VIMRAEXT_OK, 0, is success) and leaves a
 *     detail code that vimraext_error_detail() returns until the next export
 *     resets or sets it;
 *   - holds the library's API lock for its whole run, so exports run one at a
 *     time, including the wait for the ECR's answer;
 *   - writes an enter and a leave line to "libvimraext_trace.txt" and, when it
 *     fails, one line "[hh:mm:ss.zzz] ERROR: name - result / detail" to
 *     "libvimraext_log.txt" (both in the current directory);
 *   - talks to the active device, after checking that the library is
 *     initialised (else VIMRAEXT_NOT_READY) and that the device is paired
 *     (else VIMRAEXT_NOT_READY) and connected (else VIMRAEXT_COMM_FAILURE with
 *     VIMRAEXT_DETAIL_NO_CONNECTION).
 *
 * Texts are zero-terminated 8-bit strings; serial numbers have exactly 12
 * characters. The caller owns every buffer and record; the library keeps no
 * reference to them after it returns and never hands out memory to free. The
 * only pointer it returns is the static version text. Money is a uint64 count
 * of hundredths of the currency unit; quantities a uint32 count of thousandths.
 * Time-outs are milliseconds.
 */
#ifndef VIMRAEXT_H
#define VIMRAEXT_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(VIMRAEXT_BUILDING)
#    define VIMRAEXT_API __declspec(dllexport)
#  else
#    define VIMRAEXT_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define VIMRAEXT_API __attribute__((visibility("default")))
#else
#  define VIMRAEXT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Result codes (returned by every export except the transport family)      */
/* ------------------------------------------------------------------------ */

#define VIMRAEXT_OK                  0  /* Success */
#define VIMRAEXT_NOT_READY           1  /* Not initialised, active device unknown, unpaired or not connected (detail 0) */
#define VIMRAEXT_COMM_FAILURE        2  /* No connection, send failed, no answer in time (detail 0x200 group) */
#define VIMRAEXT_NULL_ARGUMENT       3  /* A required pointer argument is null (detail 0x300 group) */
#define VIMRAEXT_INVALID_ARGUMENT    4  /* An argument value or length is invalid, or the relay link failed (detail 0x400 group) */
#define VIMRAEXT_BAD_ANSWER          5  /* The ECR's answer could not be decoded */
#define VIMRAEXT_WRONG_ECR_STATE     6  /* The ECR is in the wrong state for the operation */
#define VIMRAEXT_WRONG_SALE_STATE    7  /* The ECR is in a sale, but in the wrong sale state or sale mode */
#define VIMRAEXT_REFUSED             8  /* The ECR refused, or sale mode / model / precondition does not allow it */
#define VIMRAEXT_NO_PAPER            9  /* The printer has no paper (vimraext_check_printer_paper only) */
#define VIMRAEXT_PAIRING_FAILED     10  /* Pairing (key exchange) failed (detail 0xA00 group) */
#define VIMRAEXT_PROTECTION_FAILED  11  /* A request could not be protected, or an answer failed its MAC or decryption */
#define VIMRAEXT_BAD_FRAME          12  /* The answer frame is invalid or lacks its protected elements */
#define VIMRAEXT_NO_APP_DIGEST      13  /* The host executable could not be read for the pairing digest */
/* The report-data and external-printer exports may also return the ECR's own
 * non-zero failure code unchanged. */

/* ------------------------------------------------------------------------ */
/* Detail codes (vimraext_error_detail): group plus number                  */
/* ------------------------------------------------------------------------ */

#define VIMRAEXT_DETAIL_NONE                    0

/* 0x200: communication failures (with VIMRAEXT_COMM_FAILURE) */
#define VIMRAEXT_DETAIL_GROUP_COMM              0x200
#define VIMRAEXT_DETAIL_NO_CONNECTION           0x200 /* 512: the device has no open connection */
#define VIMRAEXT_DETAIL_ADDRESS_IN_USE          0x201 /* 513: listening address already in use */
#define VIMRAEXT_DETAIL_HOST_NOT_FOUND          0x202 /* 514: host not found */
#define VIMRAEXT_DETAIL_PEER_CLOSED             0x203 /* 515: the peer closed the connection */
#define VIMRAEXT_DETAIL_SOCKET_ACCESS           0x204 /* 516: socket access error */
#define VIMRAEXT_DETAIL_TIMEOUT                 0x205 /* 517: no device connected or no answer within the time-out */
#define VIMRAEXT_DETAIL_SOCKET_RESOURCE         0x206 /* 518: socket resource error */
#define VIMRAEXT_DETAIL_CONNECTION_REFUSED      0x207 /* 519: connection refused */
#define VIMRAEXT_DETAIL_SOCKET_OTHER            0x208 /* 520: other socket error, or the wait ended without an answer */
#define VIMRAEXT_DETAIL_ATTACH_FAILED           0x209 /* 521: the accepted connection could not be attached */

/* 0x300: a required pointer argument is null (with VIMRAEXT_NULL_ARGUMENT) */
#define VIMRAEXT_DETAIL_GROUP_NULL              0x300
#define VIMRAEXT_DETAIL_NULL_SERIAL             0x300 /* 768: serial number, or serial destination buffer */
#define VIMRAEXT_DETAIL_NULL_ADDRESS            0x301 /* 769: address, or address destination buffer */
#define VIMRAEXT_DETAIL_NULL_ECR_STATE          0x302 /* 770: ECR state output */
#define VIMRAEXT_DETAIL_NULL_SALE_STATE         0x303 /* 771: sale state output */
#define VIMRAEXT_DETAIL_NULL_TOTALS             0x304 /* 772: sale totals record */
#define VIMRAEXT_DETAIL_NULL_RECEIPT            0x305 /* 773: receipt identification record */
#define VIMRAEXT_DETAIL_NULL_ITEM               0x306 /* 774: sale line record */
#define VIMRAEXT_DETAIL_NULL_ITEM_LIST          0x307 /* 775: sale line list */
#define VIMRAEXT_DETAIL_NULL_INVOICE            0x308 /* 776: invoice record */
#define VIMRAEXT_DETAIL_NULL_ACQUIRERS          0x309 /* 777: acquirer array */
#define VIMRAEXT_DETAIL_NULL_ACQUIRER_COUNT     0x30A /* 778: acquirer count */
#define VIMRAEXT_DETAIL_NULL_Z_NO               0x30B /* 779: Z number output */
#define VIMRAEXT_DETAIL_NULL_DATETIME           0x30C /* 780: date-time output */
#define VIMRAEXT_DETAIL_NULL_ENCODING           0x30D /* 781: printer encoding name */
#define VIMRAEXT_DETAIL_NULL_PRINT_TEXT         0x30E /* 782: print text null or empty */
#define VIMRAEXT_DETAIL_NULL_TEXT_FORMAT        0x30F /* 783: print text format */
#define VIMRAEXT_DETAIL_NULL_SALE_LIMIT         0x310 /* 784: sale limit output */
#define VIMRAEXT_DETAIL_NULL_CASHIER_NAME       0x311 /* 785: cashier name */
#define VIMRAEXT_DETAIL_NULL_KEY_BLOCKED        0x312 /* 786: key blocking status output */
#define VIMRAEXT_DETAIL_NULL_SALE_TYPE          0x313 /* 787: sale type output */
#define VIMRAEXT_DETAIL_NULL_HANDLE             0x314 /* 788: transport handle or result pointer, met while connecting */
#define VIMRAEXT_DETAIL_NULL_AMOUNTS            0x315 /* 789: transaction amount array */
#define VIMRAEXT_DETAIL_NULL_AMOUNT_COUNT       0x316 /* 790: transaction amount count */
#define VIMRAEXT_DETAIL_NULL_VAT_DATA           0x317 /* 791: VAT data record */
#define VIMRAEXT_DETAIL_NULL_READ_DATA          0x318 /* 792: external printer read record */
#define VIMRAEXT_DETAIL_NULL_DATA               0x319 /* 793: report text, printer data or message content */
#define VIMRAEXT_DETAIL_NULL_LENGTH             0x31A /* 794: report text length */
#define VIMRAEXT_DETAIL_NULL_APPLICATIONS       0x31B /* 795: collection applications output */
#define VIMRAEXT_DETAIL_NULL_SLIP_NO            0x31C /* 796: slip number output */
#define VIMRAEXT_DETAIL_NULL_FIRST_INVOICE_TYPE 0x31D /* 797: first invoice type output */
#define VIMRAEXT_DETAIL_NULL_SECOND_INVOICE_TYPE 0x31E /* 798: second invoice type output */

/* 0x400: an argument has an invalid value (with VIMRAEXT_INVALID_ARGUMENT) */
#define VIMRAEXT_DETAIL_GROUP_INVALID           0x400
#define VIMRAEXT_DETAIL_BAD_SERIAL_LENGTH       0x400 /* 1024: serial number is not exactly 12 characters */
#define VIMRAEXT_DETAIL_BAD_ADDRESS             0x401 /* 1025: not a valid host address */
#define VIMRAEXT_DETAIL_BAD_PORT                0x402 /* 1026: port 0 */
#define VIMRAEXT_DETAIL_BAD_IDENTITY_NUMBER     0x403 /* 1027: identity number */
#define VIMRAEXT_DETAIL_BAD_TAX_NUMBER          0x404 /* 1028: tax number */
/* 0x405 (1029) is not used */
#define VIMRAEXT_DETAIL_BAD_SECTION             0x406 /* 1030: section outside 1 to 8 */
#define VIMRAEXT_DETAIL_BAD_DISCOUNT_RATE       0x407 /* 1031: discount rate */
#define VIMRAEXT_DETAIL_BAD_DISCOUNT_AMOUNT     0x408 /* 1032: discount amount */
#define VIMRAEXT_DETAIL_BAD_UNIT                0x409 /* 1033: unit-of-measure code */
#define VIMRAEXT_DETAIL_BAD_ITEM_COUNT          0x40A /* 1034: sale line count outside 1 to 10 */
#define VIMRAEXT_DETAIL_BAD_INVOICE_TYPE        0x40B /* 1035: invoice type */
#define VIMRAEXT_DETAIL_BAD_CUSTOMER_TYPE       0x40C /* 1036: customer type */
#define VIMRAEXT_DETAIL_BAD_INVOICE_MODE        0x40D /* 1037: invoice mode */
#define VIMRAEXT_DETAIL_BAD_INVOICE_NO_LENGTH   0x40E /* 1038: invoice number length */
#define VIMRAEXT_DETAIL_BAD_RECEIPT_NO          0x40F /* 1039: receipt number 0 */
#define VIMRAEXT_DETAIL_BAD_Z_NO                0x410 /* 1040: Z number 0 or invalid Z range */
#define VIMRAEXT_DETAIL_BAD_ENCODING            0x411 /* 1041: unknown printer encoding */
#define VIMRAEXT_DETAIL_BAD_AMOUNT              0x412 /* 1042: amount 0 */
#define VIMRAEXT_DETAIL_BAD_LINE_FEED_COUNT     0x413 /* 1043: line feed count above 20 */
#define VIMRAEXT_DETAIL_BAD_CAPACITY            0x414 /* 1044: buffer too small, or length not positive */
/* 0x415 (1045) is not used */
#define VIMRAEXT_DETAIL_BAD_PRINTER_LENGTH      0x416 /* 1046: printer data length outside 1 to 512 */
#define VIMRAEXT_DETAIL_BAD_DATE_RANGE          0x417 /* 1047: invalid or reversed dates */
#define VIMRAEXT_DETAIL_BAD_FIRST_NO            0x418 /* 1048: first number 0 */
#define VIMRAEXT_DETAIL_BAD_MESSAGE_TYPE        0x419 /* 1049: application message type */
#define VIMRAEXT_DETAIL_BAD_PAYMENT_TYPE        0x41A /* 1050: payment type unknown or not on this model */
#define VIMRAEXT_DETAIL_BAD_SALE_LIMIT          0x41B /* 1051: sale limit 0 */
#define VIMRAEXT_DETAIL_BAD_FIRST_INVOICE_TYPE  0x41C /* 1052: first invoice type above 2 */
#define VIMRAEXT_DETAIL_BAD_SECOND_INVOICE_TYPE 0x41D /* 1053: second invoice type above 2 */

/* 0xA00: pairing failures (with VIMRAEXT_PAIRING_FAILED) */
#define VIMRAEXT_DETAIL_GROUP_PAIRING           0xA00
#define VIMRAEXT_DETAIL_PAIRING_LINK            0xA00 /* 2560: accepting, writing or reading on the key-exchange link */
#define VIMRAEXT_DETAIL_PAIRING_CERTIFICATE     0xA01 /* 2561: the ECR's certificate was not accepted */
#define VIMRAEXT_DETAIL_PAIRING_SIGNATURE       0xA02 /* 2562: the ECR's signature was not accepted */
#define VIMRAEXT_DETAIL_PAIRING_KEY_AGREEMENT   0xA03 /* 2563: the ECR's Diffie-Hellman group or public value
                                                         was refused (prime missing, even or under 2048 bits;
                                                         generator or public value missing or not in 2..p-2),
                                                         or no key pair or shared secret could be made; the
                                                         log line names the check */

/* ------------------------------------------------------------------------ */
/* Transport codes (returned by the vimra_network_ and vimra_set_ exports)  */
/* ------------------------------------------------------------------------ */

#define VIMRA_NET_OK                 0  /* Success */
#define VIMRA_NET_NULL_DATA          1  /* Data or buffer pointer null (read, write) */
#define VIMRA_NET_NULL_ADDRESS       2  /* Address null (connect) */
#define VIMRA_NET_BAD_PORT           3  /* Port 0 (accept, connect) */
#define VIMRA_NET_BAD_HANDLE         4  /* Handle 0 or unknown (disconnect), or result pointer null */
#define VIMRA_NET_BAD_ADDRESS        5  /* Address null or invalid (accept); buffer null (local address) */
#define VIMRA_NET_BAD_LENGTH         6  /* Length 0, length pointer null, or buffer too small */
#define VIMRA_NET_NOT_OPEN           7  /* Unknown handle, or the connection is no longer open */
#define VIMRA_NET_ADDRESS_IN_USE     8  /* Address already in use (accept) */
#define VIMRA_NET_HOST_NOT_FOUND     9  /* Host not found (connect) */
#define VIMRA_NET_PEER_CLOSED       10  /* The peer closed the connection */
#define VIMRA_NET_ACCESS_ERROR      11  /* Socket access error */
#define VIMRA_NET_TIMEOUT           12  /* Time-out */
#define VIMRA_NET_RESOURCE_ERROR    13  /* Socket resource error */
#define VIMRA_NET_REFUSED           14  /* Connection refused (connect) */
#define VIMRA_NET_OTHER_ERROR       15  /* Any other socket or server error */

/* ------------------------------------------------------------------------ */
/* ECR states, sale states, modes                                           */
/* ------------------------------------------------------------------------ */

/* ECR state values as the ECR reports them (passed through unchanged). */
#define VIMRA_ECR_INITIALIZATION                   0
#define VIMRA_ECR_IDLE                             1
#define VIMRA_ECR_NOT_USABLE                       2
#define VIMRA_ECR_ERROR                            3
#define VIMRA_ECR_LOGIN                            4
#define VIMRA_ECR_SALE                             5
#define VIMRA_ECR_SALE_WITH_INVOICE                6
#define VIMRA_ECR_MAIN_MENU                        7
#define VIMRA_ECR_REPORTS                          8
#define VIMRA_ECR_Z_REPORT_REQUIRED                9
#define VIMRA_ECR_PRINTING_MERCHANT_SLIP          10
#define VIMRA_ECR_INSERTED_CARD_CHECK             11
#define VIMRA_ECR_PAYMENT_APPLICATION_ACTIVE      12
#define VIMRA_ECR_SALE_WITH_CARD_PAYMENT_CANCELED 13

/* Sale state values, meaningful only in VIMRA_ECR_SALE. */
#define VIMRA_SALE_IDLE                             0
#define VIMRA_SALE_WAITING_FOR_INPUT                1
#define VIMRA_SALE_WAITING_FOR_TRANSACTION_COMPLETED 6
#define VIMRA_SALE_DATA_FINALIZED                  15

/* First argument of vimraext_initialize. Any other value is the ordinary
 * mode; hosts pass 1. */
#define VIMRAEXT_MODE_ORDINARY          1
#define VIMRAEXT_MODE_SERVICE       58063 /* direct pairing with an access code, fast keep-alive, state cache */
#define VIMRAEXT_MODE_FORGET_ON_CLOSE 999999 /* vimraext_close forgets the device's pairing */

/* vimraext_active_device_ip never writes more than this many bytes,
 * terminator included. */
#define VIMRAEXT_ADDRESS_TEXT_SIZE 64

/* ------------------------------------------------------------------------ */
/* Callbacks (called on the library's worker thread)                        */
/* ------------------------------------------------------------------------ */

/* Called with the ECR state and sale state of every state report the ECR
 * sends on its own. The return value is ignored. */
typedef int32_t (*VimraEcrStateCallback)(int32_t ecrState, int32_t saleState);

/* Called for every application message from the ECR: the message type and
 * its content bytes, which are valid only during the call and not
 * zero-terminated. */
typedef void (*VimraApplicationMessageCallback)(int32_t messageType, const char* content, int32_t length);

/* ------------------------------------------------------------------------ */
/* Records (exact layout of 32-bit Windows, little-endian)                  */
/* ------------------------------------------------------------------------ */

/* Sale totals, 44 bytes: 4-byte packing, so no tail padding. */
#pragma pack(push, 4)
typedef struct VimraEcrSaleTotals {
    uint64_t TotalAmount;             /* sale total */
    uint64_t TotalVat;                /* VAT contained in the total */
    uint64_t AmountToPay;             /* amount still to pay */
    uint64_t CashPaymentAmount;       /* cash paid so far */
    uint64_t CreditCardPaymentAmount; /* card paid so far */
    uint32_t ItemCount;               /* number of sale lines */
} VimraEcrSaleTotals;
#pragma pack(pop)

/* Receipt identification, 16 bytes. */
typedef struct VimraReceiptInfo {
    uint32_t ReceiptNo; /* receipt number */
    uint32_t ZNo;       /* number of the current Z period */
    uint32_t EruNo;     /* a further receipt number, opaque */
    uint32_t DateTime;  /* receipt date and time as the ECR reports it, opaque */
} VimraReceiptInfo;

/* Sale line, 128 bytes. Also the record of vimraext_section_data. */
typedef struct VimraEcrSaleItem {
    uint64_t UnitPrice;      /* unit price; 0 is allowed */
    uint32_t Multiplier;     /* quantity in thousandths; a section's VAT rate */
    int32_t DiscountRate;    /* discount percentage, not below -100 */
    uint64_t DiscountAmount; /* discount amount */
    char Name[97];           /* zero-terminated; at most 96 bytes are used */
    uint8_t Section;         /* department number, 1 to 8 */
    uint8_t Padding[2];      /* zero */
    int32_t Unit;            /* unit-of-measure code */
} VimraEcrSaleItem;

#define VIMRAEXT_MAX_SALE_ITEMS 10

/* Up to ten sale lines for vimraext_add_multiple_sale_items. */
typedef struct VimraEcrSaleItemList {
    uint16_t Count;     /* 1 to 10 */
    uint8_t Padding[6];
    VimraEcrSaleItem Items[VIMRAEXT_MAX_SALE_ITEMS];
} VimraEcrSaleItemList;

typedef struct VimraKeyAmount {
    int32_t Key;
    uint8_t Padding[4];
    int64_t Amount;
} VimraKeyAmount;

typedef struct VimraReceiptTriple {
    int32_t Code; /* an unsigned 8-bit value */
    uint8_t Padding1[4];
    int64_t Amount;
    int32_t Value;
    uint8_t Padding2[4];
} VimraReceiptTriple;

/* Extended receipt data, 520 bytes, zero-filled by the library. */
typedef struct VimraReceiptDataExt {
    int32_t Value;
    uint8_t Padding1[4];
    int64_t Amounts[5];
    int32_t FirstPairCount; /* number of pairs the ECR sent */
    uint8_t Padding2[4];
    VimraKeyAmount FirstPairs[8];
    int64_t ExtraAmount;
    int32_t SecondPairCount; /* number of pairs the ECR sent */
    uint8_t Padding3[4];
    VimraKeyAmount SecondPairs[8];
    VimraReceiptTriple Triples[8];
} VimraReceiptDataExt;

/* VAT breakdown of the sale, 160 bytes; entry i of the arrays belongs together. */
typedef struct VimraVatData {
    int32_t VatRates[8];
    int64_t FirstAmounts[8];
    int64_t SecondAmounts[8];
} VimraVatData;

/* Format of a slip text line. */
typedef struct VimraTextFormat {
    int32_t Size;  /* shift count of the size bits; ignored by justified lines */
    uint8_t Flag1; /* non-zero is true */
    uint8_t Flag2; /* non-zero is true */
} VimraTextFormat;

/* Data for the external printer, 516 bytes. */
typedef struct VimraPrinterData {
    int32_t Length; /* 1 to 512 */
    char Data[512];
} VimraPrinterData;

/* Invoice that ends a sale, 48 bytes. */
typedef struct VimraInvoiceInfo {
    int32_t InvoiceType;  /* 0 to 2 */
    int32_t CustomerType; /* 0: TaxNumber is an identity number; 1: a tax number */
    char TaxNumber[12];   /* digits, zero-terminated unless all 12 are used */
    char InvoiceNo[17];   /* zero-terminated unless all 17 are used */
    uint8_t Padding[3];
    int32_t InvoiceMode;  /* 1 or 2 */
    int32_t InvoiceFlag;  /* non-zero is true */
} VimraInvoiceInfo;

/* ------------------------------------------------------------------------ */
/* Diagnostics                                                              */
/* ------------------------------------------------------------------------ */

/* Returns the detail code left by the last export that set or reset it (0
 * before any other call). Takes no lock and writes no trace; may be called
 * at any time, also after vimraext_close. */
VIMRAEXT_API int32_t vimraext_error_detail(void);

/* Returns the static text "0.19.1". Writes a trace scope, takes no lock and
 * works before vimraext_initialize. */
VIMRAEXT_API const char* vimraext_version(void);

/* ------------------------------------------------------------------------ */
/* Lifecycle and device selection                                           */
/* ------------------------------------------------------------------------ */

/* Installs the log sink, then waits up to timeoutMs on address:port
 * ("0.0.0.0" for every local address, "255.255.255.255" for the relay) for
 * the ECR with this serial number to connect, pairs with it when no keys are
 * known, and makes it the active device. Null serialNo: VIMRAEXT_NULL_ARGUMENT
 * / 768; null address: 3 / 769; serialNo not 12 characters (ordinary modes):
 * VIMRAEXT_INVALID_ARGUMENT / 1024; port 0: 4 / 1026. Connect and pairing
 * failures return 2 or 10 with their detail code. */
VIMRAEXT_API int32_t vimraext_initialize(int32_t mode, const char* serialNo, const char* address, uint16_t port,
                                         uint32_t timeoutMs);

/* Makes a connected device the active one. Null: 3 / 768; not 12 characters:
 * 4 / 1024; not connected: VIMRAEXT_NOT_READY, active device unchanged. */
VIMRAEXT_API int32_t vimraext_set_active_device(const char* serialNo);

/* Writes the active serial number and a terminator (13 bytes) to
 * serialNoOut. Null: 3 / 768; no active device: VIMRAEXT_NOT_READY. */
VIMRAEXT_API int32_t vimraext_active_device(char* serialNoOut);

/* Writes the active device's peer address text and a terminator to addressOut
 * (at most VIMRAEXT_ADDRESS_TEXT_SIZE bytes). Not ready: 1; no connection:
 * 2 / 512; null: 3 / 769. */
VIMRAEXT_API int32_t vimraext_active_device_ip(char* addressOut);

/* Registers the function called on every unsolicited ECR state report; null
 * clears it. Survives until the last vimraext_close. */
VIMRAEXT_API void vimraext_set_ecr_state_callback(VimraEcrStateCallback fn);

/* Registers the function called on every application message; null clears
 * it. Survives until the last vimraext_close. */
VIMRAEXT_API void vimraext_set_application_message_callback(VimraApplicationMessageCallback fn);

/* Closes the active device's connection and clears the active device. When
 * no connection is left it also stops the worker, clears the callbacks and
 * deletes the application object the library created. */
VIMRAEXT_API void vimraext_close(void);

/* Closes every connected device, one vimraext_close each. */
VIMRAEXT_API void vimraext_close_all(void);

/* ------------------------------------------------------------------------ */
/* Transport: blocking TCP calls on handles (return transport codes)        */
/* ------------------------------------------------------------------------ */

/* Listens on address:port, accepts one connection within timeoutMs (-1: no
 * limit) and stores its non-zero handle in *handle. */
VIMRAEXT_API int32_t vimra_network_accept(const char* address, uint16_t port, int32_t timeoutMs, int32_t* handle);

/* Connects to address (host name or address text):port within timeoutMs and
 * stores the handle in *handle. */
VIMRAEXT_API int32_t vimra_network_connect(const char* address, uint16_t port, int32_t timeoutMs, int32_t* handle);

/* Closes the connection (waiting up to 10 s for a graceful end) and ends the
 * handle. */
VIMRAEXT_API int32_t vimra_network_disconnect(int32_t handle);

/* Writes length bytes of data, waiting up to timeoutMs until they are sent. */
VIMRAEXT_API int32_t vimra_network_write(int32_t handle, int32_t timeoutMs, const char* data, int32_t length);

/* Reads what is available, at most *length bytes (waiting up to timeoutMs for
 * the first), and stores the count read in *length. */
VIMRAEXT_API int32_t vimra_network_read(int32_t handle, int32_t timeoutMs, char* buffer, int32_t* length);

/* Copies the local address text (no terminator) when it is shorter than
 * *length, and stores its length in *length. */
VIMRAEXT_API int32_t vimra_network_local_address(int32_t handle, char* buffer, int32_t* length);

/* Hands the connection to the library as the active device's connection; the
 * handle ends. */
VIMRAEXT_API int32_t vimra_set_connection(int32_t handle);

/* ------------------------------------------------------------------------ */
/* ECR state                                                                */
/* ------------------------------------------------------------------------ */

/* Asks the ECR for its state and writes it to *ecrState. Null: 3 / 770. */
VIMRAEXT_API int32_t vimraext_ecr_state(int32_t timeoutMs, int32_t* ecrState);

/* Asks the ECR for its state and sale state (0 outside a sale). Null
 * saleState: 3 / 771, checked first; null ecrState: 3 / 770. */
VIMRAEXT_API int32_t vimraext_ecr_sale_state(int32_t timeoutMs, int32_t* ecrState, int32_t* saleState);

/* ------------------------------------------------------------------------ */
/* Sale and sale lines                                                      */
/* ------------------------------------------------------------------------ */

/* Opens a receipt from the ECR's idle or main menu screen. */
VIMRAEXT_API int32_t vimraext_start_sale(int32_t timeoutMs);

/* Opens a receipt that will end with an invoice. */
VIMRAEXT_API int32_t vimraext_start_sale_with_invoice(int32_t timeoutMs);

/* Adds one line to the open receipt and writes the receipt totals. Null
 * totals: 3 / 772; null item: 3 / 774; invalid section, discount or unit:
 * 4 / 1030 to 1033. */
VIMRAEXT_API int32_t vimraext_add_sale_item(int32_t timeoutMs, const VimraEcrSaleItem* item,
                                            VimraEcrSaleTotals* totals);

/* Adds 1 to 10 lines in one request and writes the receipt totals. On
 * success the list is written too: Count becomes the number of values the ECR
 * returned, and value j replaces Items[j].UnitPrice. Null totals: 3 / 772;
 * null list: 3 / 775; bad count: 4 / 1034. */
VIMRAEXT_API int32_t vimraext_add_multiple_sale_items(int32_t timeoutMs, VimraEcrSaleItemList* items,
                                                      VimraEcrSaleTotals* totals);

/* Deletes the last line of the open receipt and writes the totals. */
VIMRAEXT_API int32_t vimraext_delete_last_sale_item(int32_t timeoutMs, VimraEcrSaleTotals* totals);

/* Deletes the line at lineIndex and writes the totals. */
VIMRAEXT_API int32_t vimraext_delete_sale_item(int32_t timeoutMs, int32_t lineIndex, VimraEcrSaleTotals* totals);

/* Adds a medical contribution of amount for identityNumber (bad number:
 * 4 / 1027). */
VIMRAEXT_API int32_t vimraext_add_medical_contribution(int32_t timeoutMs, uint64_t amount, uint64_t identityNumber);

/* ------------------------------------------------------------------------ */
/* Payments, end of sale and cancellation                                   */
/* ------------------------------------------------------------------------ */

/* Types the amount and presses the payment key of paymentType (0 to 2; 3 to
 * 5 on some models); does not wait for the payment to finish. Amount 0:
 * 4 / 1042; bad type: 4 / 1050. */
VIMRAEXT_API int32_t vimraext_add_payment(uint32_t paymentType, uint64_t amount);

/* As vimraext_add_payment; type 2 sends the payment with two options and
 * waits for the ECR's answer. */
VIMRAEXT_API int32_t vimraext_add_payment_ext(int32_t paymentType, uint64_t amount, int32_t option1, int32_t option2);

/* Ends the sale with the payment key of paymentType, without waiting (bad
 * type: 4 / 1050). */
VIMRAEXT_API int32_t vimraext_end_sale(uint32_t paymentType);

/* Ends the sale with an invoice and waits for the answer. Null: 3 / 776;
 * invalid fields: 4 / 1027, 1028, 1035 to 1038. */
VIMRAEXT_API int32_t vimraext_end_sale_with_invoice(const VimraInvoiceInfo* invoice);

/* Ends the sale with a slip for returned items of slipType, without waiting. */
VIMRAEXT_API int32_t vimraext_end_sale_with_returned_items_slip(uint32_t slipType);

/* Cancels the open sale and checks that the ECR left it. */
VIMRAEXT_API int32_t vimraext_cancel_sale(int32_t timeoutMs);

/* ------------------------------------------------------------------------ */
/* Sale and receipt data                                                    */
/* ------------------------------------------------------------------------ */

/* Writes the sale state, the totals of the open sale and the identification
 * of the current receipt. Null pointers: 3 / 771, 772, 773. */
VIMRAEXT_API int32_t vimraext_sale_state(int32_t timeoutMs, int32_t* saleState, VimraEcrSaleTotals* totals,
                                         VimraReceiptInfo* receipt);

/* Writes the totals of the receipt named by receipt's ReceiptNo and ZNo.
 * Null: 3 / 772, 773; number 0: 4 / 1039, 1040. */
VIMRAEXT_API int32_t vimraext_receipt_data(int32_t timeoutMs, const VimraReceiptInfo* receipt,
                                           VimraEcrSaleTotals* totals);

/* Writes the extended data of the receipt named by receipt. */
VIMRAEXT_API int32_t vimraext_receipt_data_ext(int32_t timeoutMs, const VimraReceiptInfo* receipt,
                                               VimraReceiptDataExt* data);

/* Writes the sale's transaction amounts; *count is the capacity on entry, the
 * number written on success, -1 when they do not fit (4 / 1044). */
VIMRAEXT_API int32_t vimraext_transaction_amounts_of_sale(int32_t timeoutMs, int64_t* amounts, int32_t* count);

/* Writes the VAT breakdown of the sale. Null: 3 / 791. */
VIMRAEXT_API int32_t vimraext_vat_data_of_sale(int32_t timeoutMs, VimraVatData* data);

/* Writes the active acquirer numbers; *count as for the amounts above. */
VIMRAEXT_API int32_t vimraext_active_acquirers(int32_t timeoutMs, int32_t* acquirers, int32_t* count);

/* Writes the acquirer numbers used in the sale; *count as above. */
VIMRAEXT_API int32_t vimraext_acquirers_of_sale(int32_t timeoutMs, int32_t* acquirers, int32_t* count);

/* ------------------------------------------------------------------------ */
/* Reports and fiscal memory                                                */
/* ------------------------------------------------------------------------ */

/* Prints an X report. */
VIMRAEXT_API int32_t vimraext_x_report(void);

/* Prints a Z report (closes the fiscal day). */
VIMRAEXT_API int32_t vimraext_z_report(void);

/* Copies the text of X report `number` into text; *length is the buffer size
 * on entry and the text length on return. Null: 3 / 793, 794; too small:
 * 4 / 1044. */
VIMRAEXT_API int32_t vimraext_x_data(int32_t timeoutMs, int16_t number, char* text, int32_t* length);

/* Copies the text of Z report `number`, as vimraext_x_data. */
VIMRAEXT_API int32_t vimraext_z_data(int32_t timeoutMs, int16_t number, char* text, int32_t* length);

/* Copies the fiscal-memory report for Z numbers firstZ to lastZ (bad range:
 * 4 / 1040). */
VIMRAEXT_API int32_t vimraext_fm_data_z_no(int32_t timeoutMs, uint16_t firstZ, uint16_t lastZ, char* text,
                                           int32_t* length);

/* Copies the fiscal-memory report for the dates firstDate to lastDate, each
 * written yyyymmdd (bad dates: 4 / 1047). */
VIMRAEXT_API int32_t vimraext_fm_data_date(int32_t timeoutMs, int32_t firstDate, int32_t lastDate, char* text,
                                           int32_t* length);

/* Prints a copy from the electronic journal (firstNo 0: 4 / 1048; zNo 0:
 * 4 / 1040). */
VIMRAEXT_API int32_t vimraext_print_eru_copy(int32_t timeoutMs, uint16_t firstNo, uint16_t zNo, uint16_t thirdNo);

/* Writes the current Z number. Null: 3 / 779. */
VIMRAEXT_API int32_t vimraext_current_z(int32_t timeoutMs, int32_t* zNo);

/* Writes the current slip number. Null: 3 / 796. */
VIMRAEXT_API int32_t vimraext_current_slip_no(int32_t timeoutMs, int32_t* slipNo);

/* Writes the date and time of the last Z report. Null: 3 / 780. */
VIMRAEXT_API int32_t vimraext_last_z_datetime(int32_t timeoutMs, uint32_t* dateTime);

/* Writes the ECR's date and time. Null: 3 / 780. */
VIMRAEXT_API int32_t vimraext_ecr_datetime(int32_t timeoutMs, uint32_t* dateTime);

/* ------------------------------------------------------------------------ */
/* Session and settings                                                     */
/* ------------------------------------------------------------------------ */

/* Logs the external device in on the ECR (refused: VIMRAEXT_REFUSED). */
VIMRAEXT_API int32_t vimraext_login(int32_t timeoutMs);

/* Logs the external device out. */
VIMRAEXT_API int32_t vimraext_logout(int32_t timeoutMs);

/* Sets the cashier name (UTF-8). Null: 3 / 785. */
VIMRAEXT_API int32_t vimraext_set_cashier_name(int32_t timeoutMs, const char* name);

/* Blocks the ECR's own keypad; sent without waiting, so 0 means "sent". */
VIMRAEXT_API int32_t vimraext_block_ecr_keys(void);

/* Unblocks the ECR's own keypad; sent without waiting. */
VIMRAEXT_API int32_t vimraext_unblock_ecr_keys(void);

/* Writes 1 when the ECR's keypad is blocked, else 0. Null: 3 / 786. */
VIMRAEXT_API int32_t vimraext_ecr_key_blocking_status(int32_t timeoutMs, int32_t* blocked);

/* Writes the sale type. Null: 3 / 787. */
VIMRAEXT_API int32_t vimraext_sale_type(int32_t timeoutMs, int32_t* saleType);

/* Sets the sale type (passed through). */
VIMRAEXT_API int32_t vimraext_set_sale_type(int32_t timeoutMs, int32_t saleType);

/* Writes the sale limit. Null: 3 / 784. */
VIMRAEXT_API int32_t vimraext_sale_limit(int32_t timeoutMs, uint64_t* limit);

/* Sets the sale limit, without waiting (0: 4 / 1051). */
VIMRAEXT_API int32_t vimraext_set_sale_limit(uint64_t limit);

/* Writes the two invoice types (0 to 2). Null: 3 / 797, 798. */
VIMRAEXT_API int32_t vimraext_invoice_types(int32_t timeoutMs, int32_t* firstInvoiceType, int32_t* secondInvoiceType);

/* Sets the two invoice types, without waiting (above 2: 4 / 1052, 1053). */
VIMRAEXT_API int32_t vimraext_set_invoice_types(uint32_t firstInvoiceType, uint32_t secondInvoiceType);

/* Reads section item->Section (1 to 8): writes its name into item->Name and
 * its VAT rate into item->Multiplier. Null: 3 / 774; bad section: 4 / 1030. */
VIMRAEXT_API int32_t vimraext_section_data(int32_t timeoutMs, VimraEcrSaleItem* item);

/* Copies the active device's serial number and a terminator (13 bytes) into
 * serial, without contacting the ECR. Null: 3 / 768. */
VIMRAEXT_API int32_t vimraext_ecr_serialno(char* serial);

/* ------------------------------------------------------------------------ */
/* Printing and the external printer                                        */
/* ------------------------------------------------------------------------ */

/* Starts a slip with the given encoding (null: 3 / 781; unknown: 4 / 1041). */
VIMRAEXT_API int32_t vimraext_printer_set_encoding(const char* encoding);

/* Adds a text line to the slip (text null or empty: 3 / 782; format null:
 * 3 / 783). */
VIMRAEXT_API int32_t vimraext_printer_add_text(const char* text, const VimraTextFormat* format);

/* Adds a line with leftText at the left and rightText at the right margin. */
VIMRAEXT_API int32_t vimraext_printer_add_justified_text(const char* leftText, const char* rightText,
                                                         const VimraTextFormat* format);

/* Adds count empty lines (above 20: 4 / 1043). */
VIMRAEXT_API int32_t vimraext_printer_add_line_feed(uint32_t count);

/* Prints the composed slip and empties it; flag's low byte non-zero is true. */
VIMRAEXT_API int32_t vimraext_print_slip(int32_t timeoutMs, int32_t flag);

/* Asks the ECR about its paper (none: VIMRAEXT_NO_PAPER). */
VIMRAEXT_API int32_t vimraext_check_printer_paper(int32_t timeoutMs);

/* Opens the external printer attached to the ECR. */
VIMRAEXT_API int32_t vimraext_external_printer_open(int32_t timeoutMs);

/* Closes the external printer, without waiting. */
VIMRAEXT_API int32_t vimraext_external_printer_close(void);

/* Writes data->Length (1 to 512) bytes to the external printer (null:
 * 3 / 793; bad length: 4 / 1046). */
VIMRAEXT_API int32_t vimraext_external_printer_write(int32_t timeoutMs, const VimraPrinterData* data);

/* Reads up to data->Length bytes from the external printer into data (null:
 * 3 / 792; bad length: 4 / 1046). */
VIMRAEXT_API int32_t vimraext_external_printer_read(int32_t timeoutMs, VimraPrinterData* data);

/* ------------------------------------------------------------------------ */
/* Payment applications                                                     */
/* ------------------------------------------------------------------------ */

/* Opens the card payment application on the ECR. */
VIMRAEXT_API int32_t vimraext_open_eftpos_application(int32_t timeoutMs);

/* Opens the meal-card application on the ECR. */
VIMRAEXT_API int32_t vimraext_open_mealcard_application(int32_t timeoutMs);

/* Opens the collection application on the ECR. */
VIMRAEXT_API int32_t vimraext_open_collection_application(int32_t timeoutMs);

/* Writes the active collection applications. Null: 3 / 795. */
VIMRAEXT_API int32_t vimraext_active_collection_applications(int32_t timeoutMs, int32_t* applications);

/* Sends contentLength bytes of content to the payment application as a
 * message of messageType (bad type: 4 / 1049; null: 3 / 793; length not
 * positive: 4 / 1044). */
VIMRAEXT_API int32_t vimraext_send_application_message(int32_t timeoutMs, int32_t messageType, const char* content,
                                                       int32_t contentLength);

/* ------------------------------------------------------------------------ */
/* Layout checks                                                            */
/* ------------------------------------------------------------------------ */

#if defined(__cplusplus)
#  define VIMRAEXT_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#  define VIMRAEXT_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

VIMRAEXT_STATIC_ASSERT(sizeof(VimraEcrSaleTotals) == 44, "VimraEcrSaleTotals is 44 bytes");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraEcrSaleTotals, TotalVat) == 8, "TotalVat at 8");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraEcrSaleTotals, AmountToPay) == 16, "AmountToPay at 16");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraEcrSaleTotals, CashPaymentAmount) == 24, "CashPaymentAmount at 24");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraEcrSaleTotals, CreditCardPaymentAmount) == 32, "CreditCardPaymentAmount at 32");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraEcrSaleTotals, ItemCount) == 40, "ItemCount at 40");

VIMRAEXT_STATIC_ASSERT(sizeof(VimraReceiptInfo) == 16, "VimraReceiptInfo is 16 bytes");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraReceiptInfo, ZNo) == 4, "ZNo at 4");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraReceiptInfo, EruNo) == 8, "EruNo at 8");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraReceiptInfo, DateTime) == 12, "DateTime at 12");

VIMRAEXT_STATIC_ASSERT(sizeof(VimraEcrSaleItem) == 128, "VimraEcrSaleItem is 128 bytes");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraEcrSaleItem, Multiplier) == 8, "Multiplier at 8");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraEcrSaleItem, DiscountRate) == 12, "DiscountRate at 12");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraEcrSaleItem, DiscountAmount) == 16, "DiscountAmount at 16");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraEcrSaleItem, Name) == 24, "Name at 24");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraEcrSaleItem, Section) == 121, "Section at 121");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraEcrSaleItem, Unit) == 124, "Unit at 124");

VIMRAEXT_STATIC_ASSERT(offsetof(VimraEcrSaleItemList, Items) == 8, "Items at 8");
VIMRAEXT_STATIC_ASSERT(sizeof(VimraEcrSaleItemList) == 8 + 128 * VIMRAEXT_MAX_SALE_ITEMS, "list stride 128");

VIMRAEXT_STATIC_ASSERT(sizeof(VimraKeyAmount) == 16, "key/amount pair is 16 bytes");
VIMRAEXT_STATIC_ASSERT(sizeof(VimraReceiptTriple) == 24, "receipt triple is 24 bytes");
VIMRAEXT_STATIC_ASSERT(sizeof(VimraReceiptDataExt) == 520, "VimraReceiptDataExt is 520 bytes");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraReceiptDataExt, Amounts) == 8, "Amounts at 8");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraReceiptDataExt, FirstPairCount) == 48, "FirstPairCount at 48");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraReceiptDataExt, FirstPairs) == 56, "FirstPairs at 56");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraReceiptDataExt, ExtraAmount) == 184, "ExtraAmount at 184");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraReceiptDataExt, SecondPairCount) == 192, "SecondPairCount at 192");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraReceiptDataExt, SecondPairs) == 200, "SecondPairs at 200");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraReceiptDataExt, Triples) == 328, "Triples at 328");

VIMRAEXT_STATIC_ASSERT(sizeof(VimraVatData) == 160, "VimraVatData is 160 bytes");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraVatData, FirstAmounts) == 32, "FirstAmounts at 32");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraVatData, SecondAmounts) == 96, "SecondAmounts at 96");

VIMRAEXT_STATIC_ASSERT(offsetof(VimraTextFormat, Flag1) == 4, "Flag1 at 4");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraTextFormat, Flag2) == 5, "Flag2 at 5");

VIMRAEXT_STATIC_ASSERT(sizeof(VimraPrinterData) == 516, "VimraPrinterData is 516 bytes");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraPrinterData, Data) == 4, "Data at 4");

VIMRAEXT_STATIC_ASSERT(sizeof(VimraInvoiceInfo) == 48, "VimraInvoiceInfo is 48 bytes");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraInvoiceInfo, TaxNumber) == 8, "TaxNumber at 8");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraInvoiceInfo, InvoiceNo) == 20, "InvoiceNo at 20");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraInvoiceInfo, InvoiceMode) == 40, "InvoiceMode at 40");
VIMRAEXT_STATIC_ASSERT(offsetof(VimraInvoiceInfo, InvoiceFlag) == 44, "InvoiceFlag at 44");

#undef VIMRAEXT_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* VIMRAEXT_H */
