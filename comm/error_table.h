// The connection object's error codes and their messages.
#pragma once

namespace kv {

// X(code, message). Codes are looked up, never indexed by position.
#define KV_ERROR_LIST(X)                                                                        \
    X(1, L"Error. Invalid Handle.")                                                             \
    X(2, L"Error. Invalid communication channel. Valid channel are LAN, COM and USB.")          \
    X(3, L"Error. Invalid communication port. Valid port are COM1...COM10.")                    \
    X(4, L"Error. Invalid IP address or port. Valid port value is 2101.")                       \
    X(5, L"Error. Cannot reach the communication port. Please check the Tarvex!'s address.")    \
    X(6,                                                                                        \
      L"Error. Cannot open communication port. Please verify that there are no other programs " \
      L"that may be currently using your PC COM port.")                                         \
    X(7, L"Error. Invalid baudrate.")                                                           \
    X(8, L"Error. Close communication.")                                                        \
    X(9, L"Error. The port is not open.")                                                       \
    X(10, L"Error. Transmission Error.")                                                        \
    X(11, L"Error. Reception Error.")                                                           \
    X(12, L"Error. An error occurred during the command transmission.")                         \
    X(13, L"Error. An error occurred during the command reception.")                            \
    X(14, L"Error. An error occurred during the command execution.")                            \
    X(15, L"Error. Unable to open file. Please check the file name and path.")                  \
    X(16, L"Error. Invalid destination path.")                                                  \
    X(17, L"Error. Invalid protocol type. Valid protocol is ymodem.")                           \
    X(18, L"Error. An error occurred during the file transmission.")                            \
    X(19, L"Error. An error occurred during the file creation.")                                \
    X(20, L"Error. Invalid file name. It must be in the 8+3 format.")                           \
    X(21, L"Error. Invalid source path.")                                                       \
    X(22, L"Error. An error occurred during the file reception.")                               \
    X(23, L"Error. An error occurred during the file reading.")                                 \
    X(24, L"Error. Unable to enter in upgrade mode.")                                           \
    X(25, L"Error. Unable to open file. Please check the file name and path.")                  \
    X(26, L"Error. An error occurred during the firmware upgrade.")                             \
    X(27, L"Error. Timeout on MD5 command.")                                                    \
    X(28, L"Error. Timeout while executing the command.")

// Named codes for the places that report them.
enum ErrorCode : int {
    // Each name carries the number of its message in KV_ERROR_LIST; codes 8, 19, 21, 24, 25 and 26
    // have messages but no name here.
    kErrInvalidHandle = 1,
    kErrInvalidChannel = 2,
    kErrInvalidPort = 3,
    // Its message names 2101 as the only valid port.
    kErrInvalidAddress = 4,
    kErrUnreachable = 5,
    kErrCannotOpenPort = 6,
    kErrInvalidBaudrate = 7,
    // Code 8 lies between this and kErrInvalidBaudrate; it has the message "Close communication."
    // but no name.
    kErrNotOpen = 9,
    // CLanCom::SendFrame returns this number as a literal 10 when a command line is not sent in
    // full.
    kErrTransmission = 10,
    kErrReception = 11,
    kErrCommandTransmission = 12,
    kErrCommandReception = 13,
    // Direct01Receive reports it when the go-ahead line after the length reply cannot be sent.
    kErrCommandExecution = 14,
    // PrepareReceivePath reports it when the device path cannot be split or the name with its
    // extension is longer than kMaxPath; code 25 carries the same message text.
    kErrOpenFile = 15,
    // PrepareReceivePath reports it when the destination cannot be split, or cannot be joined with
    // the received name.
    kErrDestinationPath = 16,
    // Its message gives ymodem as the only protocol, which is the word IsYmodemName tests.
    kErrProtocolType = 17,
    // Direct01Send reports every failure with it, and Direct01Receive reports a CRC that differs
    // from the device's.
    kErrFileTransmission = 18,
    // Its message asks for the 8+3 format; PrepareReceivePath reports it for a name longer than
    // kMaxReceiveNameLength.
    kErrFileName = 20,
    // Direct01Receive reports a failed handshake or file write with it, and every ReceiveFile call
    // ends with this code.
    kErrFileReception = 22,
    // Direct01Receive reports a failed stream read or a stop request with it.
    kErrFileReading = 23,
    kErrMd5Timeout = 27,
    kErrCommandTimeout = 28,
};

// The message of `code`, or nullptr when the table has no such code.
const wchar_t* ErrorMessage(int code);

}  // namespace kv
