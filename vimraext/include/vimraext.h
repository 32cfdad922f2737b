/*
 * vimraext.h: the whole interface of the vimraext device library, and its
 * reference. Every export is documented in the comment directly above it.
 *
 * The library pairs with an electronic cash register with a built-in card
 * terminal (the ECR) over TCP and runs fiscal operations on it. Every export
 * is a plain C function; no C++ exception leaves one.
 *
 * THREADS
 *
 * Exports may be called from any host thread. An export that reads or changes
 * library state holds the library's API lock (one per process, not recursive)
 * for its whole run, including every wait for the ECR's answer, so exports run
 * one at a time and a call first waits for the one that runs. Only these take
 * no API lock: vimraext_error_detail, vimraext_version, vimraext_close_all
 * (each vimraext_close it makes takes it), the seven transport exports
 * (vimra_network_accept to vimra_set_connection), and the slip-type refusal of
 * vimraext_end_sale_with_returned_items_slip.
 *
 * One worker thread, started by the first vimraext_initialize and stopped by
 * the vimraext_close that leaves no device connected, owns every device
 * connection: it reads everything the ECRs send while no export waits for an
 * answer (an export sends its own request and reads its own answer, and hands
 * the worker whatever else it read, before it returns), sends a
 * keep-alive frame every 60 s (every 2 s when the worker was started in
 * VIMRAEXT_MODE_SERVICE) and runs the two host callbacks. A process without a
 * Qt application object gets one from vimraext_initialize for the worker's
 * event machinery; a host's own is used and never deleted.
 *
 * Callbacks run on the worker thread while it holds its receive lock; the
 * worker reads nothing else until the callback returns, so it should return
 * quickly. Inside a callback only vimraext_error_detail and vimraext_version
 * are safe. Any other export takes the API lock: if another thread's export
 * is waiting for the ECR at that moment, neither of the two ever goes on
 * again. An export that needs an answer from the ECR cannot get one there
 * (VIMRAEXT_COMM_FAILURE with VIMRAEXT_DETAIL_NONE), and vimraext_initialize,
 * vimraext_close and vimraext_close_all must never be called there.
 *
 * RESULT AND DETAIL CODES
 *
 * An export that returns int32_t returns a result code: VIMRAEXT_OK (0) or
 * one of the VIMRAEXT_ codes below; the transport exports return VIMRA_NET_
 * codes instead. Each export first resets the detail code to
 * VIMRAEXT_DETAIL_NONE and, before a failing return, sets it to a code of the
 * group that belongs to the result: VIMRAEXT_DETAIL_GROUP_COMM with
 * VIMRAEXT_COMM_FAILURE, VIMRAEXT_DETAIL_GROUP_NULL with
 * VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_GROUP_INVALID with
 * VIMRAEXT_INVALID_ARGUMENT, VIMRAEXT_DETAIL_GROUP_PAIRING with
 * VIMRAEXT_PAIRING_FAILED. Every other result comes with
 * VIMRAEXT_DETAIL_NONE, and so does each failure an export's description
 * lists with VIMRAEXT_DETAIL_NONE. vimraext_error_detail returns the detail
 * code until the next export resets it; there is one detail code for the whole
 * process, so read it before another thread's export runs. The void exports,
 * the transport exports, vimraext_version and the slip-type refusal of
 * vimraext_end_sale_with_returned_items_slip leave it alone.
 *
 * A fault inside the library (memory that cannot be had, or any other error
 * the library does not expect) ends the export as well: it writes the log line
 * "<export>(): exception: <what>", and an export with a result code returns
 * VIMRAEXT_COMM_FAILURE with VIMRAEXT_DETAIL_SOCKET_RESOURCE and writes its
 * ERROR line (a request may have reached the ECR, so the outcome is not
 * known); a transport export returns VIMRA_NET_RESOURCE_ERROR and leaves the
 * detail code alone. A fault on the worker thread is logged as
 * "ConnectionHelper::<step>(): exception: <what>"; the worker goes on, and an
 * export whose work it was doing fails as above.
 *
 * The report-data exports (vimraext_x_data, vimraext_z_data,
 * vimraext_fm_data_z_no, vimraext_fm_data_date) and the external-printer
 * exports also return the ECR's own failure code unchanged when the ECR
 * reports one. It can be any number, one of the library's codes included.
 *
 * Failures that many exports share are listed here once and named in the
 * descriptions below:
 *
 *   readiness results: VIMRAEXT_NOT_READY when the library is not initialised
 *     (or was closed) or the active device is unknown or not paired;
 *     VIMRAEXT_COMM_FAILURE with VIMRAEXT_DETAIL_NO_CONNECTION when the active
 *     device has no connection.
 *
 *   send results (a request sent to the ECR): VIMRAEXT_COMM_FAILURE with
 *     VIMRAEXT_DETAIL_NO_CONNECTION when the connection is closed or was
 *     dropped by the ECR, or with VIMRAEXT_DETAIL_NONE when the bytes could
 *     not be queued; VIMRAEXT_PROTECTION_FAILED when the request could not be
 *     protected (the active device holds no keys, or the request does not fit
 *     one frame of about 64 KiB).
 *
 *   exchange results (a request the ECR answers): the send results, and
 *     VIMRAEXT_COMM_FAILURE with VIMRAEXT_DETAIL_TIMEOUT when no answer came
 *     within the time-out, or with VIMRAEXT_DETAIL_SOCKET_OTHER when the
 *     connection dropped during the wait (or, in VIMRAEXT_MODE_SERVICE,
 *     nothing was received for 4.5 s). An answer that fails its
 *     authentication or does not decrypt is dropped, so it too ends in
 *     VIMRAEXT_DETAIL_TIMEOUT. After either of these the library closes the
 *     connection, because answers carry no request identity and a late one
 *     must not be taken for the next request's; later exports then return
 *     VIMRAEXT_COMM_FAILURE with VIMRAEXT_DETAIL_NO_CONNECTION until
 *     vimraext_initialize connects the device again.
 *
 *   answer-flag results: most answers open with a flag saying whether the ECR
 *     did what was asked: VIMRAEXT_REFUSED when it did not, VIMRAEXT_BAD_ANSWER
 *     when the answer, or a value after the flag, does not decode.
 *
 * TIME
 *
 * Time-outs are milliseconds. The timeoutMs argument of a device export is
 * read as unsigned (a negative value waits about 49 days) and bounds each
 * wait for an answer; an export that asks the ECR more than once (the state
 * query first, then its own request) says so and can block for a multiple of
 * it. A time-out too short for the ECR costs the connection (see the exchange
 * results). Exports without a time-out argument wait at most 2000 ms per
 * answer. An export described as "sent without waiting" returns once the
 * request is queued for sending, and VIMRAEXT_OK then means only that. Every
 * export that takes the API lock may first wait as long as the export that
 * holds it runs, which for a vimraext_initialize that pairs is over a minute.
 *
 * TRACE AND LOG FILES
 *
 * Both files are in the process's current directory (resolved again for every
 * line), appended to, recreated when deleted, and on POSIX systems created
 * with mode 0640 (less if the umask says so). Nothing is buffered between
 * lines.
 *
 *   "libvimraext_trace.txt": every export but vimraext_error_detail writes
 *     "hh:mm:ss.zzz >> name" when it starts and "hh:mm:ss.zzz << name" when
 *     it returns, and so do many
 *     inner steps and the worker's steps, indented two spaces per open scope
 *     (one nesting depth for all threads). Written from the first call on.
 *
 *   "libvimraext_log.txt": diagnostic lines, and one line
 *     "[hh:mm:ss.zzz] ERROR: name - result / detail" for each failure that is
 *     recorded. Every vimraext_initialize installs the file as the process's
 *     Qt message handler, replacing the host's (so a Qt host's own messages
 *     land there too), and it stays for the life of the process; before the
 *     first call these lines go to Qt's default output, standard error.
 *
 * A failing export writes one ERROR line naming itself, after the lines of
 * the inner steps that failed under it, so one failure can leave several
 * lines. The inner steps that record failures are "send_and_receive_encrypted"
 * (a request the ECR answers could not be protected, sent or answered),
 * "send_encrypted" (a request sent without waiting could not be protected or
 * sent), "vimraext_ecr_state_impl" (the state query that opens several
 * exports failed) and "parseEcrState" (a state report did not decode). The
 * worker writes "parseTlvElements" with VIMRAEXT_PROTECTION_FAILED or
 * VIMRAEXT_BAD_FRAME for an answer it drops. A description that says an
 * export writes no ERROR line of its own, or names another name for it, lists
 * an exception.
 *
 * CONVENTIONS
 *
 * Texts are zero-terminated 8-bit strings; serial numbers have exactly 12
 * characters. The caller owns every buffer and record; the library keeps no
 * reference to them after it returns and never hands out memory to free. The
 * only pointer it returns is the static version text; the only host pointers
 * it keeps are the two callbacks. Money is a uint64 count of hundredths of the
 * currency unit; quantities a uint32 count of thousandths. Unless a
 * description says otherwise, an output record or value is written only when
 * the export returns VIMRAEXT_OK.
 *
 * The library tells the ECR models apart by the active device's serial
 * number: "KQ" and "VIMRA" at its start name the T410, "ZW" and "X4" the
 * T870; any other serial number takes the paths for other models.
 */
#ifndef VIMRAEXT_H
#define VIMRAEXT_H

/* The tables of codes and the records below are aligned by hand so that they
   read as documentation; the formatter leaves this file alone. */
/* clang-format off */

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

/* C++ callers may rely on it: no exception leaves an export. */
#ifdef __cplusplus
#  define VIMRAEXT_NOEXCEPT noexcept
#else
#  define VIMRAEXT_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Result codes (returned by every export except the transport family)      */
/* ------------------------------------------------------------------------ */

#define VIMRAEXT_OK                  0  /* Success */
#define VIMRAEXT_NOT_READY           1  /* Not initialised, active device unknown or unpaired, the device to make
                                           active not connected, or vimraext_initialize called from a callback
                                           (VIMRAEXT_DETAIL_NONE) */
#define VIMRAEXT_COMM_FAILURE        2  /* No connection, send failed, no answer in time (detail 0x200 group, or
                                           VIMRAEXT_DETAIL_NONE where an export says so) */
#define VIMRAEXT_NULL_ARGUMENT       3  /* A required pointer argument is null (detail 0x300 group) */
#define VIMRAEXT_INVALID_ARGUMENT    4  /* An argument value or length is invalid (detail 0x400 group), or the
                                           relay link failed (VIMRAEXT_DETAIL_NONE) */
#define VIMRAEXT_BAD_ANSWER          5  /* The ECR's answer could not be decoded */
#define VIMRAEXT_WRONG_ECR_STATE     6  /* The ECR is in the wrong state for the operation */
#define VIMRAEXT_WRONG_SALE_STATE    7  /* The ECR is in a sale, but in the wrong sale state or sale mode */
#define VIMRAEXT_REFUSED             8  /* The ECR refused, or sale mode / model / precondition does not allow it */
#define VIMRAEXT_NO_PAPER            9  /* The printer has no paper (vimraext_check_printer_paper only) */
#define VIMRAEXT_PAIRING_FAILED     10  /* Pairing (key exchange) failed (detail 0xA00 group, or
                                           VIMRAEXT_DETAIL_NONE) */
#define VIMRAEXT_PROTECTION_FAILED  11  /* A request could not be protected. An answer that fails its MAC or
                                           decryption is dropped: only the worker's ERROR line shows this code,
                                           the waiting export times out */
#define VIMRAEXT_BAD_FRAME          12  /* An answer frame lacks its protected elements or carries a foreign
                                           one. No export returns it: only the worker's ERROR line shows it,
                                           the frame is dropped and the waiting export times out */
#define VIMRAEXT_NO_APP_DIGEST      13  /* The host executable could not be read for the pairing digest */
/* The report-data and external-printer exports may also return the ECR's own
 * non-zero failure code unchanged. */

/* ------------------------------------------------------------------------ */
/* Detail codes (vimraext_error_detail): group plus number                  */
/* ------------------------------------------------------------------------ */

#define VIMRAEXT_DETAIL_NONE                    0

/* 0x200: communication failures (with VIMRAEXT_COMM_FAILURE). The connect step
 * of vimraext_initialize turns a transport code met while waiting for the ECR,
 * VIMRA_NET_ADDRESS_IN_USE to VIMRA_NET_OTHER_ERROR, into the detail code in
 * the same position, VIMRAEXT_DETAIL_ADDRESS_IN_USE to
 * VIMRAEXT_DETAIL_SOCKET_OTHER. Waiting for the ECR meets only
 * VIMRA_NET_ADDRESS_IN_USE, VIMRA_NET_PEER_CLOSED, VIMRA_NET_TIMEOUT and
 * VIMRA_NET_OTHER_ERROR, so VIMRAEXT_DETAIL_HOST_NOT_FOUND,
 * VIMRAEXT_DETAIL_SOCKET_ACCESS and VIMRAEXT_DETAIL_CONNECTION_REFUSED are set
 * by no export today, and VIMRAEXT_DETAIL_SOCKET_RESOURCE only by a fault
 * inside the library (RESULT AND DETAIL CODES above). */
#define VIMRAEXT_DETAIL_GROUP_COMM              0x200
#define VIMRAEXT_DETAIL_NO_CONNECTION           0x200 /* 512: the device has no open connection */
#define VIMRAEXT_DETAIL_ADDRESS_IN_USE          0x201 /* 513: listening address already in use */
#define VIMRAEXT_DETAIL_HOST_NOT_FOUND          0x202 /* 514: host not found */
#define VIMRAEXT_DETAIL_PEER_CLOSED             0x203 /* 515: the peer closed the connection */
#define VIMRAEXT_DETAIL_SOCKET_ACCESS           0x204 /* 516: socket access error */
#define VIMRAEXT_DETAIL_TIMEOUT                 0x205 /* 517: no device connected or no answer within the time-out */
#define VIMRAEXT_DETAIL_SOCKET_RESOURCE         0x206 /* 518: socket resource error, or a fault inside the
                                                         library */
#define VIMRAEXT_DETAIL_CONNECTION_REFUSED      0x207 /* 519: connection refused */
#define VIMRAEXT_DETAIL_SOCKET_OTHER            0x208 /* 520: other socket error, or the wait ended without an
                                                         answer (connection dropped, or the service mode's
                                                         connection test fired) */
#define VIMRAEXT_DETAIL_ATTACH_FAILED           0x209 /* 521: the accepted connection could not be attached */

/* 0x300: a required pointer argument is null (with VIMRAEXT_NULL_ARGUMENT) */
#define VIMRAEXT_DETAIL_GROUP_NULL              0x300
#define VIMRAEXT_DETAIL_NULL_SERIAL             0x300 /* 768: serial number, or serial destination buffer */
#define VIMRAEXT_DETAIL_NULL_ADDRESS            0x301 /* 769: address, or address destination buffer */
#define VIMRAEXT_DETAIL_NULL_ECR_STATE          0x302 /* 770: ECR state output */
#define VIMRAEXT_DETAIL_NULL_SALE_STATE         0x303 /* 771: sale state output */
#define VIMRAEXT_DETAIL_NULL_TOTALS             0x304 /* 772: sale totals record; also the extended receipt record
                                                         of vimraext_receipt_data_ext */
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
#define VIMRAEXT_DETAIL_NULL_HANDLE             0x314 /* 788: transport code VIMRA_NET_BAD_HANDLE met while
                                                         connecting; the connect step always passes a handle,
                                                         so no export sets it today */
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
#define VIMRAEXT_DETAIL_BAD_DISCOUNT_RATE       0x407 /* 1031: discount rate below -100 */
#define VIMRAEXT_DETAIL_BAD_DISCOUNT_AMOUNT     0x408 /* 1032: discount amount above price times quantity */
#define VIMRAEXT_DETAIL_BAD_UNIT                0x409 /* 1033: unit-of-measure code outside 0 to 7 (0 to 8 on
                                                         the T870) */
#define VIMRAEXT_DETAIL_BAD_ITEM_COUNT          0x40A /* 1034: sale line count outside 1 to 10 */
#define VIMRAEXT_DETAIL_BAD_INVOICE_TYPE        0x40B /* 1035: invoice type outside 0 to 2 */
#define VIMRAEXT_DETAIL_BAD_CUSTOMER_TYPE       0x40C /* 1036: customer type outside 0 to 1 */
#define VIMRAEXT_DETAIL_BAD_INVOICE_MODE        0x40D /* 1037: invoice mode outside 1 to 2 */
#define VIMRAEXT_DETAIL_BAD_INVOICE_NO_LENGTH   0x40E /* 1038: invoice number not 6 to 16 characters (type 0) */
#define VIMRAEXT_DETAIL_BAD_RECEIPT_NO          0x40F /* 1039: receipt number 0 */
#define VIMRAEXT_DETAIL_BAD_Z_NO                0x410 /* 1040: Z number 0 or invalid Z range */
#define VIMRAEXT_DETAIL_BAD_ENCODING            0x411 /* 1041: unknown printer encoding */
#define VIMRAEXT_DETAIL_BAD_AMOUNT              0x412 /* 1042: amount 0, or too large to type (10^12 hundredths
                                                         or more) */
#define VIMRAEXT_DETAIL_BAD_LINE_FEED_COUNT     0x413 /* 1043: line feed count above 20 */
#define VIMRAEXT_DETAIL_BAD_CAPACITY            0x414 /* 1044: buffer too small, or length not positive */
/* 0x415 (1045) is not used */
#define VIMRAEXT_DETAIL_BAD_PRINTER_LENGTH      0x416 /* 1046: printer data length outside 1 to 512 */
#define VIMRAEXT_DETAIL_BAD_DATE_RANGE          0x417 /* 1047: invalid or reversed dates */
#define VIMRAEXT_DETAIL_BAD_FIRST_NO            0x418 /* 1048: first number 0 */
#define VIMRAEXT_DETAIL_BAD_MESSAGE_TYPE        0x419 /* 1049: application message type other than 1 or 4 */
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
#define VIMRA_NET_BAD_HANDLE         4  /* Handle 0 (read, write, local address, disconnect), unknown handle
                                           (disconnect), or result pointer null (accept, connect) */
#define VIMRA_NET_BAD_ADDRESS        5  /* Address null or invalid (accept); buffer null (local address) */
#define VIMRA_NET_BAD_LENGTH         6  /* Length 0 or negative, length pointer null, or buffer too small */
#define VIMRA_NET_NOT_OPEN           7  /* Unknown handle (0 too for vimra_set_connection), or the connection is
                                           no longer open (the handle then ends) */
#define VIMRA_NET_ADDRESS_IN_USE     8  /* Address already in use (accept) */
#define VIMRA_NET_HOST_NOT_FOUND     9  /* Host not found (connect) */
#define VIMRA_NET_PEER_CLOSED       10  /* The peer closed the connection */
#define VIMRA_NET_ACCESS_ERROR      11  /* Socket access error */
#define VIMRA_NET_TIMEOUT           12  /* Time-out */
#define VIMRA_NET_RESOURCE_ERROR    13  /* Socket resource error */
#define VIMRA_NET_REFUSED           14  /* Connection refused (connect) */
#define VIMRA_NET_OTHER_ERROR       15  /* Any other socket or server error; one line naming the call and the
                                           socket layer's error number goes to standard output */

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

/* Sale state values, meaningful only in VIMRA_ECR_SALE (the ECR may report
 * others: the T870 asks to confirm a cancellation in sale state 3). Beside the
 * sale state the ECR reports a sale mode: 0 is the ordinary sale. */
#define VIMRA_SALE_IDLE                             0
#define VIMRA_SALE_WAITING_FOR_INPUT                1
#define VIMRA_SALE_WAITING_FOR_TRANSACTION_COMPLETED 6
#define VIMRA_SALE_DATA_FINALIZED                  15

/* First argument of vimraext_initialize. Any other value is the ordinary
 * mode; hosts pass 1. */
#define VIMRAEXT_MODE_ORDINARY          1
#define VIMRAEXT_MODE_SERVICE       58063 /* direct pairing with an access code, fast keep-alive with a 4.5 s
                                             connection test, ECR state cached from the ECR's state reports */
#define VIMRAEXT_MODE_FORGET_ON_CLOSE 999999 /* vimraext_close forgets the device's pairing; the relay is
                                                reached on port 50900 instead of 50902 */

/* vimraext_active_device_ip never writes more than this many bytes,
 * terminator included. */
#define VIMRAEXT_ADDRESS_TEXT_SIZE 64

/* ------------------------------------------------------------------------ */
/* Callbacks (called on the library's worker thread)                        */
/* ------------------------------------------------------------------------ */

/* Called with the ECR state and sale state of every state report the ECR
 * sends on its own (each time its state changes); the sale state is
 * VIMRA_SALE_IDLE outside VIMRA_ECR_SALE. The return value is ignored. See
 * the THREADS paragraph above for what a callback may do. */
typedef int32_t (*VimraEcrStateCallback)(int32_t ecrState, int32_t saleState);

/* Called for every application message from the ECR: the message type and
 * its content bytes, which are valid only during the call and not
 * zero-terminated. */
typedef void (*VimraApplicationMessageCallback)(int32_t messageType, const char* content, int32_t length);

/* ------------------------------------------------------------------------ */
/* Records (exact layout of 32-bit Windows, little-endian)                  */
/* ------------------------------------------------------------------------ */

/* Sale totals, 44 bytes: 4-byte packing, so no tail padding. Written whole by
 * the sale-line exports, vimraext_sale_state and vimraext_receipt_data. */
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

/* Receipt identification, 16 bytes. Written by vimraext_sale_state; read by
 * vimraext_receipt_data and vimraext_receipt_data_ext, which use only ReceiptNo
 * and ZNo. */
typedef struct VimraReceiptInfo {
    uint32_t ReceiptNo; /* receipt number */
    uint32_t ZNo;       /* number of the current Z period */
    uint32_t EruNo;     /* a further receipt number, opaque */
    uint32_t DateTime;  /* receipt date and time as the ECR reports it, opaque */
} VimraReceiptInfo;

/* Sale line, 128 bytes. Also the record of vimraext_section_data, which reads
 * Section and writes only Name and Multiplier. */
typedef struct VimraEcrSaleItem {
    uint64_t UnitPrice;      /* unit price; 0 is allowed; vimraext_add_multiple_sale_items replaces it with
                                the ECR's value for the line */
    uint32_t Multiplier;     /* quantity in thousandths; a section's VAT rate */
    int32_t DiscountRate;    /* discount percentage, not below -100 */
    uint64_t DiscountAmount; /* discount amount, checked against the line amount only while DiscountRate is 0 */
    char Name[97];           /* zero-terminated; at most 96 bytes are used */
    uint8_t Section;         /* department number, 1 to 8 */
    uint8_t Padding[2];      /* reserved: alignment, neither read nor written by the library */
    int32_t Unit;            /* unit-of-measure code, 0 to 7 (0 to 8 on the T870) */
} VimraEcrSaleItem;

#define VIMRAEXT_MAX_SALE_ITEMS 10

/* Up to ten sale lines for vimraext_add_multiple_sale_items. */
typedef struct VimraEcrSaleItemList {
    uint16_t Count;     /* 1 to 10 on entry; on success the number of values the ECR returned */
    uint8_t Padding[6]; /* reserved: alignment, neither read nor written by the library */
    VimraEcrSaleItem Items[VIMRAEXT_MAX_SALE_ITEMS];
} VimraEcrSaleItemList;

/* One pair of a list of the extended receipt data: a key and an amount as the
 * ECR sends them. The library gives neither a meaning. */
typedef struct VimraKeyAmount {
    int32_t Key;        /* the pair's int32 key */
    uint8_t Padding[4]; /* reserved: alignment, zero */
    int64_t Amount;     /* the pair's int64 amount */
} VimraKeyAmount;

/* One of the triples that end the extended receipt data, as the ECR sends
 * them. The library gives none of the three values a meaning. */
typedef struct VimraReceiptTriple {
    int32_t Code;        /* an unsigned 8-bit value */
    uint8_t Padding1[4]; /* reserved: alignment, zero */
    int64_t Amount;      /* the triple's int64 amount */
    int32_t Value;       /* the triple's int32 value */
    uint8_t Padding2[4]; /* reserved: alignment, zero */
} VimraReceiptTriple;

/* Extended receipt data, 520 bytes, zero-filled by the library. The fields
 * hold the answer's values in the order the ECR sends them; the library gives
 * them no meaning of its own. Entries beyond what the ECR sent stay zero. */
typedef struct VimraReceiptDataExt {
    int32_t Value;                 /* the int32 after the answer's flag */
    uint8_t Padding1[4];           /* reserved: alignment, zero */
    int64_t Amounts[5];            /* the five int64 amounts that follow */
    int32_t FirstPairCount;        /* number of pairs the ECR sent in the first list, also above 8 */
    uint8_t Padding2[4];           /* reserved: alignment, zero */
    VimraKeyAmount FirstPairs[8];  /* the first eight pairs of the first list */
    int64_t ExtraAmount;           /* the int64 between the two lists */
    int32_t SecondPairCount;       /* number of pairs the ECR sent in the second list, also above 8 */
    uint8_t Padding3[4];           /* reserved: alignment, zero */
    VimraKeyAmount SecondPairs[8]; /* the first eight pairs of the second list */
    VimraReceiptTriple Triples[8]; /* up to eight triples, as many as complete ones end the answer */
} VimraReceiptDataExt;

/* VAT breakdown of the sale, 160 bytes; entry i of the arrays belongs together.
 * Zero-filled by the library; at most eight entries, as many as the ECR
 * reports rates. Which of the two amounts is the VAT and which the amount it
 * is contained in is the ECR's choice; the library passes both through. */
typedef struct VimraVatData {
    int32_t VatRates[8];      /* VAT rate of entry i, as the ECR reports it */
    int64_t FirstAmounts[8];  /* first amount of entry i; 0 when the ECR's list is shorter */
    int64_t SecondAmounts[8]; /* second amount of entry i; 0 when the ECR's list is shorter */
} VimraVatData;

/* Format of a slip text line. Each line reaches the ECR with an attribute
 * byte made from this record; how the bits print is the ECR's choice. */
typedef struct VimraTextFormat {
    int32_t Size;  /* shift count of the size bits: the attribute byte gets 4 shifted left by Size
                      (Size 0 to 5; any other value adds nothing); ignored by justified lines */
    uint8_t Flag1; /* non-zero is true: sets bit 0 of the attribute byte */
    uint8_t Flag2; /* non-zero is true: sets bit 1 of the attribute byte */
} VimraTextFormat;

/* Data for the external printer, 516 bytes. */
typedef struct VimraPrinterData {
    int32_t Length; /* 1 to 512: bytes to write, or bytes wanted (a read sets it to the bytes received) */
    char Data[512]; /* the bytes; not zero-terminated */
} VimraPrinterData;

/* Invoice that ends a sale, 48 bytes. */
typedef struct VimraInvoiceInfo {
    int32_t InvoiceType;  /* 0 to 2 */
    int32_t CustomerType; /* 0: TaxNumber is an identity number; 1: a tax number */
    char TaxNumber[12];   /* digits, zero-terminated unless all 12 are used */
    char InvoiceNo[17];   /* zero-terminated unless all 17 are used; 6 to 16 characters for type 0 */
    uint8_t Padding[3];   /* reserved: alignment, not read by the library */
    int32_t InvoiceMode;  /* 1 or 2, passed through */
    int32_t InvoiceFlag;  /* non-zero is true; passed through */
} VimraInvoiceInfo;

/* ------------------------------------------------------------------------ */
/* Diagnostics                                                              */
/* ------------------------------------------------------------------------ */

/* Returns the detail code left by the last export that set or reset it
 * (VIMRAEXT_DETAIL_NONE before any other call). Takes no lock and writes no
 * trace; may be called at any time: before vimraext_initialize, after
 * vimraext_close and from a callback. */
VIMRAEXT_API int32_t vimraext_error_detail(void) VIMRAEXT_NOEXCEPT;

/* Returns the library's version as static text (major.minor.patch), which the
 * caller must neither change nor free. Writes a trace scope, takes no lock and
 * may be called at any time, also before vimraext_initialize. */
VIMRAEXT_API const char* vimraext_version(void) VIMRAEXT_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* Lifecycle and device selection                                           */
/* ------------------------------------------------------------------------ */

/* Starts the library (first call) and connects the ECR with serial number
 * serialNo, which becomes the active device.
 *
 * mode: VIMRAEXT_MODE_ORDINARY, VIMRAEXT_MODE_SERVICE or
 * VIMRAEXT_MODE_FORGET_ON_CLOSE; the last call's mode holds for the whole
 * library. serialNo: 12 characters; in VIMRAEXT_MODE_SERVICE its length is
 * not checked and the characters after the twelfth are a service access code.
 * address: the local address to listen on ("0.0.0.0" for every local IPv4
 * address), or "255.255.255.255" to reach the ECR through the service-centre
 * relay (its address from the environment variable VIMRAEXT_TSM_ADDRESS;
 * port and timeoutMs are then not used). port: the TCP port the ECR connects
 * to. timeoutMs: how long to wait for the ECR to connect; 0xFFFFFFFF waits
 * without limit.
 *
 * The call installs the log file (every call), closes the serial number's old
 * connection, if any, and waits for the ECR. When no keys are known for the
 * serial number (every new process pairs again) it then pairs: asks the ECR to
 * pair, waits up to 30 s for the ECR's key-exchange connection on the same
 * port, checks its certificate and signature, agrees on keys, and waits up to
 * timeoutMs again for the ECR's working connection. It blocks for all of that:
 * timeoutMs, plus 30 s and the key exchange (up to 10 s per answer), plus
 * timeoutMs again; over the relay each connection takes up to 2 s and 5 s for
 * the relay's echo, and the key exchange up to 30 s per answer. Meanwhile the
 * worker serves no other device. In VIMRAEXT_MODE_SERVICE with a valid access
 * code it only pairs, on port, and connects nothing (timeoutMs unused): a
 * later ordinary call then connects without pairing. After a failure the
 * previous active device stays active (the old connection of serialNo is
 * closed all the same).
 *
 * Results: VIMRAEXT_NULL_ARGUMENT with VIMRAEXT_DETAIL_NULL_SERIAL or
 * VIMRAEXT_DETAIL_NULL_ADDRESS. VIMRAEXT_INVALID_ARGUMENT with
 * VIMRAEXT_DETAIL_BAD_SERIAL_LENGTH, VIMRAEXT_DETAIL_BAD_PORT (port 0 without
 * the relay), VIMRAEXT_DETAIL_BAD_ADDRESS (address is no IP address), or
 * VIMRAEXT_DETAIL_NONE (the relay could not be reached or did not echo the
 * serial number within 5 s). VIMRAEXT_COMM_FAILURE with
 * VIMRAEXT_DETAIL_TIMEOUT (no ECR connected within timeoutMs),
 * VIMRAEXT_DETAIL_ADDRESS_IN_USE, VIMRAEXT_DETAIL_PEER_CLOSED,
 * VIMRAEXT_DETAIL_SOCKET_OTHER (listening failed otherwise),
 * VIMRAEXT_DETAIL_ATTACH_FAILED, VIMRAEXT_DETAIL_NO_CONNECTION (the pairing
 * request could not be sent), or VIMRAEXT_DETAIL_NONE (the pairing request
 * could not be queued, or the relay could not be reached again for the key
 * exchange). VIMRAEXT_NO_APP_DIGEST with VIMRAEXT_DETAIL_NONE.
 * VIMRAEXT_PAIRING_FAILED with VIMRAEXT_DETAIL_PAIRING_LINK,
 * VIMRAEXT_DETAIL_PAIRING_CERTIFICATE,
 * VIMRAEXT_DETAIL_PAIRING_SIGNATURE, VIMRAEXT_DETAIL_PAIRING_KEY_AGREEMENT, or
 * VIMRAEXT_DETAIL_NONE (the ECR refused, or answered out of turn or too
 * long). VIMRAEXT_NOT_READY with VIMRAEXT_DETAIL_NONE when called on the
 * worker thread (from a callback) or the worker could not take the call.
 *
 * A failure of the connect step writes two ERROR lines with the same codes,
 * "ConnectionHelper::connectToDevice" and then "vimraext_initialize". */
VIMRAEXT_API int32_t vimraext_initialize(int32_t mode, const char* serialNo, const char* address, uint16_t port,
                                         uint32_t timeoutMs) VIMRAEXT_NOEXCEPT;

/* Makes a connected device the active one; the device exports address it from
 * now on. Results: VIMRAEXT_NULL_ARGUMENT with VIMRAEXT_DETAIL_NULL_SERIAL;
 * VIMRAEXT_INVALID_ARGUMENT with VIMRAEXT_DETAIL_BAD_SERIAL_LENGTH;
 * VIMRAEXT_NOT_READY when serialNo is not connected (also before
 * vimraext_initialize), the active device then unchanged. */
VIMRAEXT_API int32_t vimraext_set_active_device(const char* serialNo) VIMRAEXT_NOEXCEPT;

/* Writes the active serial number and a terminator (13 bytes) to
 * serialNoOut, which must hold at least 13 bytes. Needs no initialised
 * library. Results: VIMRAEXT_NULL_ARGUMENT with VIMRAEXT_DETAIL_NULL_SERIAL;
 * VIMRAEXT_NOT_READY when there is no active device. */
VIMRAEXT_API int32_t vimraext_active_device(char* serialNoOut) VIMRAEXT_NOEXCEPT;

/* Writes the active device's peer address text (dotted form for IPv4) and a
 * terminator to addressOut, at most VIMRAEXT_ADDRESS_TEXT_SIZE bytes, which the
 * buffer must hold; the text is empty when the connection is no TCP socket.
 * Results: the readiness results, checked first; VIMRAEXT_NULL_ARGUMENT with
 * VIMRAEXT_DETAIL_NULL_ADDRESS; VIMRAEXT_COMM_FAILURE with
 * VIMRAEXT_DETAIL_NO_CONNECTION when the connection object is gone. */
VIMRAEXT_API int32_t vimraext_active_device_ip(char* addressOut) VIMRAEXT_NOEXCEPT;

/* Registers the function called on every state report the ECR sends on its
 * own; null clears it. May be called before vimraext_initialize. The
 * vimraext_close that stops the worker clears it. While more than one device
 * is connected, a report is delivered only while an export waits for that
 * device's answer or after a request sent to it without waiting. A report
 * that does not decode is dropped. So the callback is a prompt to look, not a
 * complete record. */
VIMRAEXT_API void vimraext_set_ecr_state_callback(VimraEcrStateCallback fn) VIMRAEXT_NOEXCEPT;

/* Registers the function called on every application message from the ECR;
 * null clears it. Registration, clearing and dropped messages as for
 * vimraext_set_ecr_state_callback; a message whose body does not decode is
 * dropped too. */
VIMRAEXT_API void vimraext_set_application_message_callback(VimraApplicationMessageCallback fn) VIMRAEXT_NOEXCEPT;

/* Closes the active device's connection, waiting up to 30 s for the ECR to
 * acknowledge the close, and leaves no device active. In
 * VIMRAEXT_MODE_FORGET_ON_CLOSE the device's keys are forgotten, so its next
 * connect pairs again; in the other modes they stay for the life of the
 * process. When no device is left connected it also stops the worker
 * thread, if one runs (waiting for it to end), clearing both callbacks, and
 * lets go of the Qt application object: one the library created is deleted
 * when this call runs on the thread that created it; from another thread it
 * stays, and the next vimraext_initialize takes it as the host's. May be
 * called at any time outside a callback, also before vimraext_initialize; it
 * then does only what is left to do. */
VIMRAEXT_API void vimraext_close(void) VIMRAEXT_NOEXCEPT;

/* Closes every connected device, one vimraext_close each, the last one
 * stopping the worker; stops early when a close leaves as many connections as
 * before. Takes the API lock only inside each vimraext_close. */
VIMRAEXT_API void vimraext_close_all(void) VIMRAEXT_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* Transport: blocking TCP calls on handles (return transport codes)        */
/* ------------------------------------------------------------------------ */

/* The library uses these for its own connections, and a host may use them
 * too. They take no API lock, need no vimraext_initialize, leave the detail
 * code alone and write only their trace scope (VIMRA_NET_OTHER_ERROR also
 * prints a line to standard output). A handle is a non-zero int32, valid
 * until vimra_network_disconnect, vimra_set_connection, or a call that finds
 * the connection closed; use it only on the thread that created it, one call
 * at a time. timeoutMs: 0 or more milliseconds; -1 waits without limit;
 * any other negative value waits 2147483647 ms. */

/* Listens on address:port (an IPv4 or IPv6 address text; "0.0.0.0" for every
 * local IPv4 address), accepts one connection within timeoutMs and stores its
 * handle in *handle. The listener is gone when the call returns. Results:
 * VIMRA_NET_OK; VIMRA_NET_BAD_ADDRESS (address null or not an IP address),
 * VIMRA_NET_BAD_PORT, VIMRA_NET_BAD_HANDLE (handle null);
 * VIMRA_NET_ADDRESS_IN_USE, VIMRA_NET_TIMEOUT, VIMRA_NET_PEER_CLOSED,
 * VIMRA_NET_OTHER_ERROR. */
VIMRAEXT_API int32_t vimra_network_accept(const char* address, uint16_t port, int32_t timeoutMs,
                                          int32_t* handle) VIMRAEXT_NOEXCEPT;

/* Connects to address (host name or address text):port within timeoutMs and
 * stores the handle in *handle. After the peer has closed the connection,
 * calls on the handle fail: VIMRA_NET_PEER_CLOSED, and VIMRA_NET_NOT_OPEN (or
 * VIMRA_NET_BAD_HANDLE for disconnect) once the socket has removed itself,
 * which needs a Qt event loop on the thread. Results: VIMRA_NET_OK;
 * VIMRA_NET_BAD_HANDLE (handle null), VIMRA_NET_NULL_ADDRESS,
 * VIMRA_NET_BAD_PORT; VIMRA_NET_HOST_NOT_FOUND, VIMRA_NET_REFUSED,
 * VIMRA_NET_TIMEOUT, VIMRA_NET_PEER_CLOSED, VIMRA_NET_ACCESS_ERROR,
 * VIMRA_NET_RESOURCE_ERROR, VIMRA_NET_OTHER_ERROR. */
VIMRAEXT_API int32_t vimra_network_connect(const char* address, uint16_t port, int32_t timeoutMs,
                                           int32_t* handle) VIMRAEXT_NOEXCEPT;

/* Closes the connection (waiting up to 10 s for a graceful end, then aborting
 * it) and ends the handle. Results: VIMRA_NET_OK, also for a connection that
 * was already closed; VIMRA_NET_BAD_HANDLE for 0 or an unknown handle. */
VIMRAEXT_API int32_t vimra_network_disconnect(int32_t handle) VIMRAEXT_NOEXCEPT;

/* Writes length bytes of data, waiting up to timeoutMs until all have left.
 * Results: VIMRA_NET_OK; VIMRA_NET_BAD_HANDLE (0), VIMRA_NET_NULL_DATA,
 * VIMRA_NET_BAD_LENGTH (length 0 or negative), VIMRA_NET_NOT_OPEN (unknown
 * handle, or the connection is closed); VIMRA_NET_TIMEOUT,
 * VIMRA_NET_PEER_CLOSED, VIMRA_NET_ACCESS_ERROR, VIMRA_NET_RESOURCE_ERROR,
 * VIMRA_NET_OTHER_ERROR. */
VIMRAEXT_API int32_t vimra_network_write(int32_t handle, int32_t timeoutMs, const char* data,
                                         int32_t length) VIMRAEXT_NOEXCEPT;

/* Reads what is available, at most *length bytes (waiting up to timeoutMs for
 * the first; it never waits to fill the buffer), and stores the count read in
 * *length. Results: VIMRA_NET_OK; VIMRA_NET_BAD_HANDLE (0),
 * VIMRA_NET_NULL_DATA (buffer null), VIMRA_NET_BAD_LENGTH (length null, or
 * *length 0 or negative), VIMRA_NET_NOT_OPEN (unknown handle, or the
 * connection is closed); VIMRA_NET_TIMEOUT, VIMRA_NET_PEER_CLOSED,
 * VIMRA_NET_ACCESS_ERROR, VIMRA_NET_RESOURCE_ERROR, VIMRA_NET_OTHER_ERROR. */
VIMRAEXT_API int32_t vimra_network_read(int32_t handle, int32_t timeoutMs, char* buffer,
                                        int32_t* length) VIMRAEXT_NOEXCEPT;

/* Copies the local address text (no terminator) when it is shorter than
 * *length, and stores its length in *length. Results: VIMRA_NET_OK;
 * VIMRA_NET_BAD_HANDLE (0), VIMRA_NET_BAD_ADDRESS (buffer null),
 * VIMRA_NET_BAD_LENGTH (length null, *length not positive, or not larger
 * than the text: nothing is written), VIMRA_NET_NOT_OPEN (unknown handle, or
 * the connection is closed). */
VIMRAEXT_API int32_t vimra_network_local_address(int32_t handle, char* buffer, int32_t* length) VIMRAEXT_NOEXCEPT;

/* Hands the connection to the library as the active device's connection
 * (closing that device's old one) and ends the handle; without an active
 * device the connection is closed and dropped. Call it on the thread that
 * created the handle. It takes no API lock: the worker thread closes the old
 * connection and takes the new one over, so it may run beside other exports,
 * but not beside the vimraext_close that stops the worker. Results:
 * VIMRA_NET_OK; VIMRA_NET_NOT_OPEN for 0 or an unknown handle. */
VIMRAEXT_API int32_t vimra_set_connection(int32_t handle) VIMRAEXT_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* ECR state                                                                */
/* ------------------------------------------------------------------------ */

/* Asks the ECR for its state and writes it to *ecrState (a VIMRA_ECR_ value,
 * or any other number the ECR reports). In VIMRAEXT_MODE_SERVICE, once a
 * state report has arrived, the cached report answers at once, without the
 * readiness check and also while the connection is down; so does the state
 * query that opens the sale, payment, cancel and report-printing exports.
 *
 * Results: VIMRAEXT_NULL_ARGUMENT with VIMRAEXT_DETAIL_NULL_ECR_STATE (checked
 * first); the readiness and exchange results; VIMRAEXT_BAD_ANSWER (*ecrState
 * untouched). ERROR lines: "vimraext_ecr_state_impl", then
 * "vimraext_ecr_state". */
VIMRAEXT_API int32_t vimraext_ecr_state(int32_t timeoutMs, int32_t* ecrState) VIMRAEXT_NOEXCEPT;

/* As vimraext_ecr_state, and writes the sale state to *saleState
 * (VIMRA_SALE_IDLE outside VIMRA_ECR_SALE). Results: VIMRAEXT_NULL_ARGUMENT
 * with VIMRAEXT_DETAIL_NULL_SALE_STATE, checked first, or with
 * VIMRAEXT_DETAIL_NULL_ECR_STATE; then as vimraext_ecr_state. On
 * VIMRAEXT_BAD_ANSWER *saleState may already be VIMRA_SALE_IDLE. ERROR lines:
 * "vimraext_ecr_state_impl" (not for a null saleState), then
 * "vimraext_ecr_sale_state". */
VIMRAEXT_API int32_t vimraext_ecr_sale_state(int32_t timeoutMs, int32_t* ecrState,
                                             int32_t* saleState) VIMRAEXT_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* Sale and sale lines                                                      */
/* ------------------------------------------------------------------------ */

/* Opens a receipt from the ECR's idle or main menu screen by typing the model's
 * start-of-sale keys, and checks that the ECR then waits for input in an
 * ordinary sale. Asks the ECR twice (its state, then the keys): blocks up to
 * twice timeoutMs.
 *
 * Results: the readiness and exchange results; VIMRAEXT_WRONG_ECR_STATE when
 * the ECR is on another screen (nothing is typed) or did not open the sale;
 * VIMRAEXT_WRONG_SALE_STATE when the sale does not wait for input or its sale
 * mode is not 0; VIMRAEXT_BAD_ANSWER. ERROR lines name
 * "vimraext_start_sale_impl", or only "vimraext_ecr_state_impl" when asking
 * for the state failed; never this export. */
VIMRAEXT_API int32_t vimraext_start_sale(int32_t timeoutMs) VIMRAEXT_NOEXCEPT;

/* Opens a receipt that will end with an invoice; otherwise as
 * vimraext_start_sale, and its failures also write an ERROR line under its own
 * name. */
VIMRAEXT_API int32_t vimraext_start_sale_with_invoice(int32_t timeoutMs) VIMRAEXT_NOEXCEPT;

/* Adds one line to the open receipt and writes the receipt totals. Section
 * and discount amount are checked only for a line with a price.
 *
 * Results: the readiness results; VIMRAEXT_NULL_ARGUMENT with
 * VIMRAEXT_DETAIL_NULL_ITEM, then VIMRAEXT_DETAIL_NULL_TOTALS;
 * VIMRAEXT_INVALID_ARGUMENT with VIMRAEXT_DETAIL_BAD_SECTION,
 * VIMRAEXT_DETAIL_BAD_DISCOUNT_RATE, VIMRAEXT_DETAIL_BAD_DISCOUNT_AMOUNT or
 * VIMRAEXT_DETAIL_BAD_UNIT; the exchange and answer-flag results;
 * VIMRAEXT_WRONG_ECR_STATE (no sale open); VIMRAEXT_WRONG_SALE_STATE (the sale
 * does not wait for input). ERROR lines name "vimraext_add_plu_impl", not this
 * export. */
VIMRAEXT_API int32_t vimraext_add_sale_item(int32_t timeoutMs, const VimraEcrSaleItem* item,
                                            VimraEcrSaleTotals* totals) VIMRAEXT_NOEXCEPT;

/* Adds 1 to 10 lines in one request and writes the receipt totals. Every line
 * is checked as a priced one, whatever its price, and the first bad line stops
 * the call before anything is sent. On success the list is written too: Count
 * becomes the number of values the ECR returned (never more than were sent),
 * and value j replaces Items[j].UnitPrice.
 *
 * Results: the readiness results; VIMRAEXT_NULL_ARGUMENT with
 * VIMRAEXT_DETAIL_NULL_ITEM_LIST, then VIMRAEXT_DETAIL_NULL_TOTALS;
 * VIMRAEXT_INVALID_ARGUMENT with VIMRAEXT_DETAIL_BAD_ITEM_COUNT, or for a line
 * the details of vimraext_add_sale_item; the exchange and answer-flag results,
 * VIMRAEXT_REFUSED also when the sale mode is not 0; VIMRAEXT_WRONG_ECR_STATE;
 * VIMRAEXT_WRONG_SALE_STATE. */
VIMRAEXT_API int32_t vimraext_add_multiple_sale_items(int32_t timeoutMs, VimraEcrSaleItemList* items,
                                                      VimraEcrSaleTotals* totals) VIMRAEXT_NOEXCEPT;

/* Deletes the last line of the open receipt and writes the totals; they are
 * all zero when the deletion closed the receipt (the ECR back on its idle or
 * main menu screen).
 *
 * Results: the readiness results; VIMRAEXT_NULL_ARGUMENT with
 * VIMRAEXT_DETAIL_NULL_TOTALS; the exchange and answer-flag results,
 * VIMRAEXT_REFUSED also when the sale mode is not 0; VIMRAEXT_WRONG_ECR_STATE
 * (the ECR neither in a sale nor on its idle or main menu screen);
 * VIMRAEXT_WRONG_SALE_STATE. ERROR lines name "delete_sale_item_impl", not this
 * export. */
VIMRAEXT_API int32_t vimraext_delete_last_sale_item(int32_t timeoutMs, VimraEcrSaleTotals* totals) VIMRAEXT_NOEXCEPT;

/* Deletes the line at lineIndex (passed through as the ECR numbers its lines);
 * otherwise as vimraext_delete_last_sale_item. */
VIMRAEXT_API int32_t vimraext_delete_sale_item(int32_t timeoutMs, int32_t lineIndex,
                                               VimraEcrSaleTotals* totals) VIMRAEXT_NOEXCEPT;

/* Adds a medical contribution of amount for identityNumber. An amount of 0 is
 * sent without the identity number, which is then not checked; otherwise it
 * must be a valid Turkish identity number or 11111111111.
 *
 * Results: the readiness results; VIMRAEXT_INVALID_ARGUMENT with
 * VIMRAEXT_DETAIL_BAD_IDENTITY_NUMBER; the exchange and answer-flag results;
 * VIMRAEXT_WRONG_ECR_STATE (no sale open); VIMRAEXT_WRONG_SALE_STATE (the sale
 * does not wait for input, or its sale mode is not 0). */
VIMRAEXT_API int32_t vimraext_add_medical_contribution(int32_t timeoutMs, uint64_t amount,
                                                       uint64_t identityNumber) VIMRAEXT_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* Payments, end of sale and cancellation                                   */
/* ------------------------------------------------------------------------ */

/* Types the amount and presses the payment key of paymentType (0 to 2; 3 to 5
 * on the T870 only) on the ECR's keypad, sent without waiting: the payment is
 * not waited for, and the caller follows it through vimraext_ecr_sale_state
 * and vimraext_sale_state. First asks the ECR for its state (up to 2000 ms):
 * it must be in a sale that waits for input, in sale mode 0 or 8.
 *
 * Results: VIMRAEXT_INVALID_ARGUMENT with VIMRAEXT_DETAIL_BAD_AMOUNT, checked
 * before the ECR is asked; the readiness and exchange results of the state
 * query; VIMRAEXT_WRONG_ECR_STATE (no sale open); VIMRAEXT_WRONG_SALE_STATE;
 * VIMRAEXT_REFUSED (another sale mode); VIMRAEXT_INVALID_ARGUMENT with
 * VIMRAEXT_DETAIL_BAD_PAYMENT_TYPE, checked after the state; the send results.
 * The failures of the sale state check write no ERROR line of their own. */
VIMRAEXT_API int32_t vimraext_add_payment(uint32_t paymentType, uint64_t amount) VIMRAEXT_NOEXCEPT;

/* For any paymentType but 2 exactly vimraext_add_payment (its ERROR lines
 * then name "vimraext_add_payment"). Type 2 sends the amount with the two
 * options (passed through) as a request of its own and waits for the ECR's
 * answer, without checking the amount or the sale mode: it asks the ECR twice,
 * up to 2000 ms each.
 *
 * Results for type 2: VIMRAEXT_REFUSED on the T410, without contacting the
 * ECR; the readiness and exchange results; VIMRAEXT_WRONG_ECR_STATE (no sale
 * open); VIMRAEXT_WRONG_SALE_STATE (the sale does not wait for input); the
 * answer-flag results. */
VIMRAEXT_API int32_t vimraext_add_payment_ext(int32_t paymentType, uint64_t amount, int32_t option1,
                                              int32_t option2) VIMRAEXT_NOEXCEPT;

/* Ends the sale by pressing the payment key of paymentType, sent without
 * waiting, after the state check of vimraext_add_payment (up to 2000 ms).
 * Results: as vimraext_add_payment without the amount; every failure writes
 * an ERROR line under this export's name. */
VIMRAEXT_API int32_t vimraext_end_sale(uint32_t paymentType) VIMRAEXT_NOEXCEPT;

/* Ends the sale with the invoice and waits up to 2000 ms for the answer; the
 * ECR's state is not checked first. TaxNumber and InvoiceNo end at their first
 * zero byte or at the end of their field.
 *
 * Results: the readiness results; VIMRAEXT_NULL_ARGUMENT with
 * VIMRAEXT_DETAIL_NULL_INVOICE; VIMRAEXT_INVALID_ARGUMENT with, in this
 * order, VIMRAEXT_DETAIL_BAD_INVOICE_TYPE, VIMRAEXT_DETAIL_BAD_CUSTOMER_TYPE,
 * VIMRAEXT_DETAIL_BAD_INVOICE_MODE, VIMRAEXT_DETAIL_BAD_INVOICE_NO_LENGTH,
 * VIMRAEXT_DETAIL_BAD_IDENTITY_NUMBER (customer type 0: not a valid Turkish
 * identity number nor 11111111111), VIMRAEXT_DETAIL_BAD_TAX_NUMBER (customer
 * type 1: not a valid Turkish tax number); the exchange and answer-flag
 * results. */
VIMRAEXT_API int32_t vimraext_end_sale_with_invoice(const VimraInvoiceInfo* invoice) VIMRAEXT_NOEXCEPT;

/* Ends the sale with a slip for returned items of slipType (0 to 2, passed
 * through), sent without waiting, after asking the ECR for its state (up to
 * 2000 ms): it must be in a sale that waits for input, in any sale mode.
 *
 * Results: VIMRAEXT_INVALID_ARGUMENT for a slipType above 2, returned without
 * the API lock, without an ERROR line and with the detail code left as the
 * previous export left it; the readiness and exchange results of the state
 * query; VIMRAEXT_WRONG_ECR_STATE; VIMRAEXT_WRONG_SALE_STATE; the send
 * results. */
VIMRAEXT_API int32_t vimraext_end_sale_with_returned_items_slip(uint32_t slipType) VIMRAEXT_NOEXCEPT;

/* Cancels the open sale by keys and checks that the ECR left it: the ECR must
 * then be idle (on the T870, idle or on its main menu; when the T870 asks to
 * confirm, the call confirms). Needs a sale that waits for input, in sale mode
 * 0 or 8. Asks the ECR two or, on the T870, three times: blocks up to three
 * times timeoutMs.
 *
 * Results: the readiness and exchange results; VIMRAEXT_WRONG_ECR_STATE (no
 * sale open, or the ECR did not leave it); VIMRAEXT_WRONG_SALE_STATE;
 * VIMRAEXT_REFUSED (another sale mode); VIMRAEXT_BAD_ANSWER. Writes no ERROR
 * line of its own (inner steps still write theirs). */
VIMRAEXT_API int32_t vimraext_cancel_sale(int32_t timeoutMs) VIMRAEXT_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* Sale and receipt data                                                    */
/* ------------------------------------------------------------------------ */

/* Writes the sale state, the totals of the open sale and the identification
 * of the current receipt, whatever the sale state, so a payment can be
 * watched. *saleState is written as soon as it decoded, also when the rest of
 * the answer does not.
 *
 * Results: the readiness results; VIMRAEXT_NULL_ARGUMENT with
 * VIMRAEXT_DETAIL_NULL_SALE_STATE, VIMRAEXT_DETAIL_NULL_TOTALS or
 * VIMRAEXT_DETAIL_NULL_RECEIPT, in that order; the exchange and answer-flag
 * results; VIMRAEXT_WRONG_ECR_STATE (no sale open: nothing written);
 * VIMRAEXT_WRONG_SALE_STATE (the ECR reported no sale state). */
VIMRAEXT_API int32_t vimraext_sale_state(int32_t timeoutMs, int32_t* saleState, VimraEcrSaleTotals* totals,
                                         VimraReceiptInfo* receipt) VIMRAEXT_NOEXCEPT;

/* Writes the totals of the receipt named by receipt's ReceiptNo and ZNo.
 *
 * Results: the readiness results; VIMRAEXT_NULL_ARGUMENT with
 * VIMRAEXT_DETAIL_NULL_RECEIPT (without an ERROR line) or
 * VIMRAEXT_DETAIL_NULL_TOTALS; VIMRAEXT_INVALID_ARGUMENT with
 * VIMRAEXT_DETAIL_BAD_RECEIPT_NO or VIMRAEXT_DETAIL_BAD_Z_NO (number 0); the
 * exchange and answer-flag results. */
VIMRAEXT_API int32_t vimraext_receipt_data(int32_t timeoutMs, const VimraReceiptInfo* receipt,
                                           VimraEcrSaleTotals* totals) VIMRAEXT_NOEXCEPT;

/* Writes the extended data of the receipt named by receipt. The record is
 * zero-filled once the answer's flag said yes, so after a later
 * VIMRAEXT_BAD_ANSWER it is all zero.
 *
 * Results: the readiness results; VIMRAEXT_REFUSED on the T410, without
 * contacting the ECR; VIMRAEXT_NULL_ARGUMENT with VIMRAEXT_DETAIL_NULL_RECEIPT
 * (without an ERROR line) or VIMRAEXT_DETAIL_NULL_TOTALS (data null);
 * VIMRAEXT_INVALID_ARGUMENT with VIMRAEXT_DETAIL_BAD_RECEIPT_NO or
 * VIMRAEXT_DETAIL_BAD_Z_NO; the exchange and answer-flag results. */
VIMRAEXT_API int32_t vimraext_receipt_data_ext(int32_t timeoutMs, const VimraReceiptInfo* receipt,
                                               VimraReceiptDataExt* data) VIMRAEXT_NOEXCEPT;

/* Writes the sale's transaction amounts; *count is the capacity of amounts on
 * entry, the number written on success, -1 when they do not fit.
 *
 * Results: the readiness results; VIMRAEXT_NULL_ARGUMENT with
 * VIMRAEXT_DETAIL_NULL_AMOUNTS or VIMRAEXT_DETAIL_NULL_AMOUNT_COUNT; the
 * exchange results; VIMRAEXT_BAD_ANSWER; VIMRAEXT_INVALID_ARGUMENT with
 * VIMRAEXT_DETAIL_BAD_CAPACITY. Writes no ERROR line of its own. */
VIMRAEXT_API int32_t vimraext_transaction_amounts_of_sale(int32_t timeoutMs, int64_t* amounts,
                                                          int32_t* count) VIMRAEXT_NOEXCEPT;

/* Writes the VAT breakdown of the sale (see VimraVatData). Results: the
 * readiness results; VIMRAEXT_NULL_ARGUMENT with VIMRAEXT_DETAIL_NULL_VAT_DATA;
 * the exchange results; VIMRAEXT_BAD_ANSWER (record untouched). */
VIMRAEXT_API int32_t vimraext_vat_data_of_sale(int32_t timeoutMs, VimraVatData* data) VIMRAEXT_NOEXCEPT;

/* Writes the active acquirer numbers (the ECR may send them in two lists,
 * written one after the other); *count as for the transaction amounts above.
 *
 * Results: the readiness results; VIMRAEXT_NULL_ARGUMENT with
 * VIMRAEXT_DETAIL_NULL_ACQUIRERS or VIMRAEXT_DETAIL_NULL_ACQUIRER_COUNT; the
 * exchange results; VIMRAEXT_BAD_ANSWER; VIMRAEXT_INVALID_ARGUMENT with
 * VIMRAEXT_DETAIL_BAD_CAPACITY. ERROR lines: "acquirers", then
 * "vimraext_active_acquirers". */
VIMRAEXT_API int32_t vimraext_active_acquirers(int32_t timeoutMs, int32_t* acquirers, int32_t* count) VIMRAEXT_NOEXCEPT;

/* Writes the acquirer numbers used in the sale; otherwise as
 * vimraext_active_acquirers, but its ERROR lines name only "acquirers". */
VIMRAEXT_API int32_t vimraext_acquirers_of_sale(int32_t timeoutMs, int32_t* acquirers,
                                                int32_t* count) VIMRAEXT_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* Reports and fiscal memory                                                */
/* ------------------------------------------------------------------------ */

/* Prints an X report. Needs the ECR idle or on its main menu; asks the ECR
 * twice, up to 2000 ms each.
 *
 * Results: the readiness and exchange results; VIMRAEXT_WRONG_ECR_STATE;
 * the answer-flag results. Writes no ERROR line of its own. */
VIMRAEXT_API int32_t vimraext_x_report(void) VIMRAEXT_NOEXCEPT;

/* Prints a Z report (closes the fiscal day). As vimraext_x_report, and also
 * allowed when the ECR is in VIMRA_ECR_Z_REPORT_REQUIRED. Writes no ERROR line
 * of its own. */
VIMRAEXT_API int32_t vimraext_z_report(void) VIMRAEXT_NOEXCEPT;

/* Copies the text of X report `number` and a terminator into text; *length is
 * the buffer size on entry and the text length (without the terminator) on
 * success. The capacity is checked once the text has arrived; a report block
 * that does not inflate gives an empty text.
 *
 * Results: the readiness results, except that an unpaired active device
 * passes them; VIMRAEXT_NULL_ARGUMENT with VIMRAEXT_DETAIL_NULL_DATA or
 * VIMRAEXT_DETAIL_NULL_LENGTH; the exchange results; VIMRAEXT_BAD_ANSWER;
 * VIMRAEXT_INVALID_ARGUMENT with VIMRAEXT_DETAIL_BAD_CAPACITY (*length and
 * text untouched); the ECR's own failure code when it sends no text (a code
 * of 0 gives VIMRAEXT_BAD_ANSWER). Writes no ERROR line of its own. */
VIMRAEXT_API int32_t vimraext_x_data(int32_t timeoutMs, int16_t number, char* text, int32_t* length) VIMRAEXT_NOEXCEPT;

/* Copies the text of Z report `number`, as vimraext_x_data. */
VIMRAEXT_API int32_t vimraext_z_data(int32_t timeoutMs, int16_t number, char* text, int32_t* length) VIMRAEXT_NOEXCEPT;

/* Copies the fiscal-memory report for Z numbers firstZ to lastZ, as
 * vimraext_x_data. A range with firstZ 0 or lastZ below firstZ gives
 * VIMRAEXT_INVALID_ARGUMENT with VIMRAEXT_DETAIL_BAD_Z_NO before anything
 * else, also before vimraext_initialize. Writes no ERROR line of its own. */
VIMRAEXT_API int32_t vimraext_fm_data_z_no(int32_t timeoutMs, uint16_t firstZ, uint16_t lastZ, char* text,
                                           int32_t* length) VIMRAEXT_NOEXCEPT;

/* Copies the fiscal-memory report for the dates firstDate to lastDate, each
 * written yyyymmdd, as vimraext_x_data. Invalid dates, or a first date after
 * the last, give VIMRAEXT_INVALID_ARGUMENT with VIMRAEXT_DETAIL_BAD_DATE_RANGE
 * (checked after the pointers). */
VIMRAEXT_API int32_t vimraext_fm_data_date(int32_t timeoutMs, int32_t firstDate, int32_t lastDate, char* text,
                                           int32_t* length) VIMRAEXT_NOEXCEPT;

/* Prints a copy from the electronic journal; firstNo and thirdNo are passed
 * through as the ECR reads them.
 *
 * Results: the readiness results; VIMRAEXT_INVALID_ARGUMENT with
 * VIMRAEXT_DETAIL_BAD_FIRST_NO or VIMRAEXT_DETAIL_BAD_Z_NO (0); the exchange
 * and answer-flag results. Writes no ERROR line of its own. */
VIMRAEXT_API int32_t vimraext_print_eru_copy(int32_t timeoutMs, uint16_t firstNo, uint16_t zNo,
                                             uint16_t thirdNo) VIMRAEXT_NOEXCEPT;

/* Writes the current Z number. Results: the readiness results;
 * VIMRAEXT_NULL_ARGUMENT with VIMRAEXT_DETAIL_NULL_Z_NO; the exchange and
 * answer-flag results. *zNo is written whenever the answer decodes, also with
 * VIMRAEXT_REFUSED. */
VIMRAEXT_API int32_t vimraext_current_z(int32_t timeoutMs, int32_t* zNo) VIMRAEXT_NOEXCEPT;

/* Writes the current slip number; as vimraext_current_z, with
 * VIMRAEXT_DETAIL_NULL_SLIP_NO for a null slipNo. */
VIMRAEXT_API int32_t vimraext_current_slip_no(int32_t timeoutMs, int32_t* slipNo) VIMRAEXT_NOEXCEPT;

/* Writes the date and time of the last Z report as seconds since 1970 UTC (the
 * T870 counts local wall-clock time, which the library converts with the host's
 * time zone). Results: the readiness results; VIMRAEXT_NULL_ARGUMENT with
 * VIMRAEXT_DETAIL_NULL_DATETIME; the exchange results; VIMRAEXT_BAD_ANSWER.
 * ERROR lines name "get_datetime_impl", not this export. */
VIMRAEXT_API int32_t vimraext_last_z_datetime(int32_t timeoutMs, uint32_t* dateTime) VIMRAEXT_NOEXCEPT;

/* Writes the ECR's date and time, as vimraext_last_z_datetime. */
VIMRAEXT_API int32_t vimraext_ecr_datetime(int32_t timeoutMs, uint32_t* dateTime) VIMRAEXT_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* Session and settings                                                     */
/* ------------------------------------------------------------------------ */

/* Logs the external device in on the ECR. Results: the readiness, exchange and
 * answer-flag results (VIMRAEXT_REFUSED: the ECR refused the login). ERROR
 * lines name "send_message_without_data", not this export. */
VIMRAEXT_API int32_t vimraext_login(int32_t timeoutMs) VIMRAEXT_NOEXCEPT;

/* Logs the external device out; as vimraext_login. */
VIMRAEXT_API int32_t vimraext_logout(int32_t timeoutMs) VIMRAEXT_NOEXCEPT;

/* Sets the cashier name, given as UTF-8. Results: the readiness results;
 * VIMRAEXT_NULL_ARGUMENT with VIMRAEXT_DETAIL_NULL_CASHIER_NAME; the exchange
 * and answer-flag results. */
VIMRAEXT_API int32_t vimraext_set_cashier_name(int32_t timeoutMs, const char* name) VIMRAEXT_NOEXCEPT;

/* Blocks the ECR's own keypad; sent without waiting, so VIMRAEXT_OK means
 * "sent" and vimraext_ecr_key_blocking_status tells whether the ECR applied
 * it. Results: the readiness and send results. ERROR lines name
 * "block_ecr_keys", not this export. */
VIMRAEXT_API int32_t vimraext_block_ecr_keys(void) VIMRAEXT_NOEXCEPT;

/* Unblocks the ECR's own keypad; as vimraext_block_ecr_keys. */
VIMRAEXT_API int32_t vimraext_unblock_ecr_keys(void) VIMRAEXT_NOEXCEPT;

/* Writes 1 when the ECR's keypad is blocked, else 0. Results: the readiness
 * results; VIMRAEXT_NULL_ARGUMENT with VIMRAEXT_DETAIL_NULL_KEY_BLOCKED; the
 * exchange results; VIMRAEXT_BAD_ANSWER. Writes no ERROR line of its own. */
VIMRAEXT_API int32_t vimraext_ecr_key_blocking_status(int32_t timeoutMs, int32_t* blocked) VIMRAEXT_NOEXCEPT;

/* Writes the sale type (passed through as the ECR reports it). Results: the
 * readiness results; VIMRAEXT_NULL_ARGUMENT with VIMRAEXT_DETAIL_NULL_SALE_TYPE;
 * the exchange and answer-flag results. */
VIMRAEXT_API int32_t vimraext_sale_type(int32_t timeoutMs, int32_t* saleType) VIMRAEXT_NOEXCEPT;

/* Sets the sale type (passed through, not checked). Results: the readiness,
 * exchange and answer-flag results; the answer-flag results write no ERROR
 * line of their own. */
VIMRAEXT_API int32_t vimraext_set_sale_type(int32_t timeoutMs, int32_t saleType) VIMRAEXT_NOEXCEPT;

/* Writes the sale limit. Results: the readiness results;
 * VIMRAEXT_NULL_ARGUMENT with VIMRAEXT_DETAIL_NULL_SALE_LIMIT; the exchange
 * results; VIMRAEXT_BAD_ANSWER. */
VIMRAEXT_API int32_t vimraext_sale_limit(int32_t timeoutMs, uint64_t* limit) VIMRAEXT_NOEXCEPT;

/* Sets the sale limit, sent without waiting. Results: the readiness results;
 * VIMRAEXT_INVALID_ARGUMENT with VIMRAEXT_DETAIL_BAD_SALE_LIMIT (0); the send
 * results. Writes no ERROR line of its own. */
VIMRAEXT_API int32_t vimraext_set_sale_limit(uint64_t limit) VIMRAEXT_NOEXCEPT;

/* Writes the two invoice types (0 to 2), both or neither. Results: the
 * readiness results; VIMRAEXT_NULL_ARGUMENT with
 * VIMRAEXT_DETAIL_NULL_FIRST_INVOICE_TYPE or
 * VIMRAEXT_DETAIL_NULL_SECOND_INVOICE_TYPE; the exchange results;
 * VIMRAEXT_BAD_ANSWER, also for a type above 2. Writes no ERROR line of its
 * own. */
VIMRAEXT_API int32_t vimraext_invoice_types(int32_t timeoutMs, int32_t* firstInvoiceType,
                                            int32_t* secondInvoiceType) VIMRAEXT_NOEXCEPT;

/* Sets the two invoice types, sent without waiting. Results: the readiness
 * results; VIMRAEXT_INVALID_ARGUMENT with
 * VIMRAEXT_DETAIL_BAD_FIRST_INVOICE_TYPE or
 * VIMRAEXT_DETAIL_BAD_SECOND_INVOICE_TYPE (above 2); the send results. Writes
 * no ERROR line of its own. */
VIMRAEXT_API int32_t vimraext_set_invoice_types(uint32_t firstInvoiceType,
                                                uint32_t secondInvoiceType) VIMRAEXT_NOEXCEPT;

/* Reads section item->Section (1 to 8): writes its name (at most 96 bytes and
 * a terminator) into item->Name and its VAT rate into item->Multiplier, and
 * leaves the other fields alone. Results: the readiness results;
 * VIMRAEXT_NULL_ARGUMENT with VIMRAEXT_DETAIL_NULL_ITEM;
 * VIMRAEXT_INVALID_ARGUMENT with VIMRAEXT_DETAIL_BAD_SECTION; the exchange
 * results; VIMRAEXT_BAD_ANSWER. Writes no ERROR line of its own. */
VIMRAEXT_API int32_t vimraext_section_data(int32_t timeoutMs, VimraEcrSaleItem* item) VIMRAEXT_NOEXCEPT;

/* Copies the active device's serial number (as the ECR itself gave it while
 * pairing, at most 12 characters) and a terminator into serial, which must
 * hold 13 bytes, without contacting the ECR; works while the connection is
 * down. Results: VIMRAEXT_NOT_READY when the library is not initialised or has
 * no active device; VIMRAEXT_NULL_ARGUMENT with VIMRAEXT_DETAIL_NULL_SERIAL. */
VIMRAEXT_API int32_t vimraext_ecr_serialno(char* serial) VIMRAEXT_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* Printing and the external printer                                        */
/* ------------------------------------------------------------------------ */

/* A slip is composed in one print buffer that the whole process shares, then
 * printed in one request: vimraext_printer_set_encoding first, then any text,
 * justified and line-feed lines, then vimraext_print_slip, which empties the
 * buffer. Composing talks to no ECR and needs no vimraext_initialize. */

/* Appends an encoding line (a name Qt's text codecs know, for example "UTF-8"
 * or "ISO 8859-9"), which lets lines be added. Results:
 * VIMRAEXT_NULL_ARGUMENT with VIMRAEXT_DETAIL_NULL_ENCODING;
 * VIMRAEXT_INVALID_ARGUMENT with VIMRAEXT_DETAIL_BAD_ENCODING. */
VIMRAEXT_API int32_t vimraext_printer_set_encoding(const char* encoding) VIMRAEXT_NOEXCEPT;

/* Adds a text line to the slip: the text's bytes as given, whatever their
 * length, with format's attribute byte. Results: VIMRAEXT_NULL_ARGUMENT with
 * VIMRAEXT_DETAIL_NULL_PRINT_TEXT (text null or empty) or
 * VIMRAEXT_DETAIL_NULL_TEXT_FORMAT; VIMRAEXT_REFUSED when no encoding was
 * chosen since the last slip. Writes no ERROR line. */
VIMRAEXT_API int32_t vimraext_printer_add_text(const char* text, const VimraTextFormat* format) VIMRAEXT_NOEXCEPT;

/* Adds a line with leftText at the left and rightText at the right margin
 * (format's Size is ignored). Results: as vimraext_printer_add_text, either
 * text null or empty giving VIMRAEXT_DETAIL_NULL_PRINT_TEXT. Writes no ERROR
 * line. */
VIMRAEXT_API int32_t vimraext_printer_add_justified_text(const char* leftText, const char* rightText,
                                                         const VimraTextFormat* format) VIMRAEXT_NOEXCEPT;

/* Adds count empty lines (0 adds none). Results: VIMRAEXT_REFUSED when no
 * encoding was chosen since the last slip (checked first);
 * VIMRAEXT_INVALID_ARGUMENT with VIMRAEXT_DETAIL_BAD_LINE_FEED_COUNT (above
 * 20). Writes no ERROR line. */
VIMRAEXT_API int32_t vimraext_printer_add_line_feed(uint32_t count) VIMRAEXT_NOEXCEPT;

/* Prints the composed slip; flag's low byte non-zero is true (passed
 * through). The buffer is emptied before the request is sent, so a slip whose
 * print failed must be composed again.
 *
 * Results: the readiness results (buffer kept); VIMRAEXT_REFUSED when no
 * encoding was chosen since the last slip (nothing sent); the exchange and
 * answer-flag results. Writes no ERROR line of its own. */
VIMRAEXT_API int32_t vimraext_print_slip(int32_t timeoutMs, int32_t flag) VIMRAEXT_NOEXCEPT;

/* Asks the ECR about its paper. Results: the readiness and exchange results;
 * VIMRAEXT_BAD_ANSWER; VIMRAEXT_NO_PAPER. Writes no ERROR line of its own. */
VIMRAEXT_API int32_t vimraext_check_printer_paper(int32_t timeoutMs) VIMRAEXT_NOEXCEPT;

/* Opens the external printer attached to the ECR. Results: the readiness and
 * exchange results; VIMRAEXT_BAD_ANSWER; when the ECR says it did not, the
 * code it sends with that, unchanged (VIMRAEXT_OK if that code is 0). Writes
 * no ERROR line of its own. */
VIMRAEXT_API int32_t vimraext_external_printer_open(int32_t timeoutMs) VIMRAEXT_NOEXCEPT;

/* Closes the external printer, sent without waiting. Results: the readiness
 * and send results. Writes no ERROR line of its own. */
VIMRAEXT_API int32_t vimraext_external_printer_close(void) VIMRAEXT_NOEXCEPT;

/* Writes the first data->Length bytes of data->Data to the external printer.
 * Results: the readiness results; VIMRAEXT_NULL_ARGUMENT with
 * VIMRAEXT_DETAIL_NULL_DATA; VIMRAEXT_INVALID_ARGUMENT with
 * VIMRAEXT_DETAIL_BAD_PRINTER_LENGTH; then as vimraext_external_printer_open.
 * Writes no ERROR line of its own. */
VIMRAEXT_API int32_t vimraext_external_printer_write(int32_t timeoutMs, const VimraPrinterData* data) VIMRAEXT_NOEXCEPT;

/* Reads up to data->Length bytes from the external printer into data->Data
 * and sets data->Length to the number received. Results: the readiness
 * results; VIMRAEXT_NULL_ARGUMENT with VIMRAEXT_DETAIL_NULL_READ_DATA;
 * VIMRAEXT_INVALID_ARGUMENT with VIMRAEXT_DETAIL_BAD_PRINTER_LENGTH; then as
 * vimraext_external_printer_open, VIMRAEXT_BAD_ANSWER also for more than 512
 * bytes. Writes no ERROR line of its own. */
VIMRAEXT_API int32_t vimraext_external_printer_read(int32_t timeoutMs, VimraPrinterData* data) VIMRAEXT_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* Payment applications                                                     */
/* ------------------------------------------------------------------------ */

/* Opens the card payment application on the ECR. Results: the readiness,
 * exchange and answer-flag results. ERROR lines name
 * "send_message_without_data", not this export. */
VIMRAEXT_API int32_t vimraext_open_eftpos_application(int32_t timeoutMs) VIMRAEXT_NOEXCEPT;

/* Opens the meal-card application on the ECR; as
 * vimraext_open_eftpos_application. */
VIMRAEXT_API int32_t vimraext_open_mealcard_application(int32_t timeoutMs) VIMRAEXT_NOEXCEPT;

/* Opens the collection application on the ECR; as
 * vimraext_open_eftpos_application. */
VIMRAEXT_API int32_t vimraext_open_collection_application(int32_t timeoutMs) VIMRAEXT_NOEXCEPT;

/* Writes the active collection applications (one value, passed through as the
 * ECR sends it). Results: the readiness results; VIMRAEXT_NULL_ARGUMENT with
 * VIMRAEXT_DETAIL_NULL_APPLICATIONS; the exchange and answer-flag results.
 * Writes no ERROR line of its own. */
VIMRAEXT_API int32_t vimraext_active_collection_applications(int32_t timeoutMs,
                                                             int32_t* applications) VIMRAEXT_NOEXCEPT;

/* Sends exactly contentLength bytes of content (they need not be
 * zero-terminated) to the payment application as a message of messageType
 * (1 or 4).
 *
 * Results: the readiness results; VIMRAEXT_INVALID_ARGUMENT with
 * VIMRAEXT_DETAIL_BAD_MESSAGE_TYPE, checked first; VIMRAEXT_NULL_ARGUMENT with
 * VIMRAEXT_DETAIL_NULL_DATA; VIMRAEXT_INVALID_ARGUMENT with
 * VIMRAEXT_DETAIL_BAD_CAPACITY (length not positive); the exchange and
 * answer-flag results. Writes no ERROR line of its own. */
VIMRAEXT_API int32_t vimraext_send_application_message(int32_t timeoutMs, int32_t messageType, const char* content,
                                                       int32_t contentLength) VIMRAEXT_NOEXCEPT;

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
