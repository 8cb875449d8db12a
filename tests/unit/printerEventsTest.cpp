// The printer's events: the exact message of every type of the event table, the two counters
// that the picture print waits on, the status log lines, and silence for every other type.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kvPrinter/messageTables.h"
#include "kvPrinter/printerEvents.h"
#include "sdk/kvPrinterSdk.h"
#include "tests/support/logCapture.h"

namespace {

StatusValueInfo status(int32_t value) { return {value, 0}; }

PrintProgressInfo progress(int32_t page, int32_t copies, double ribbon, int32_t wait, const std::string& epc) {
    PrintProgressInfo p{};
    p.page = page;
    p.copies = copies;
    p.ribbonLengthUsed = ribbon;
    p.waitTime = wait;
    std::memcpy(p.epc, epc.data(), std::min(epc.size(), sizeof p.epc));
    return p;
}

class PrinterEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        printedCopyCount = 0;
        printErrorCode = 0;
        copiesDropped();
    }
};

TEST_F(PrinterEventsTest, EveryTypeOfTheTableHasItsExactMessage) {
    const StatusValueInfo battery = status(80), cover = status(1), paper = status(2), ribbon = status(3),
                          paperRfid = status(4), ribbonRfid = status(-5);
    // For type 8, page 1 and copies 2 become onPrintPageCompleted 2, printPages 1 and
    // printQuantity 1. With the EPC, page 3 and copies 1 give printQuantity 3, so the quantity
    // follows the page and not the copies.
    const PrintProgressInfo printed = progress(1, 2, 12.5, 0, "");
    const PrintProgressInfo printedWithEpc = progress(3, 1, 0.25, 7, "E200-01");
    // The second field picks cacheStatus: 1 gives "pause" and 2 gives "cancel". The first field is
    // the errorCode whose text fills info.
    const PrintErrorInfo noPaper{2, 1, 0};
    const PrintErrorInfo cancelled{51, 2, 0};
    // The first field is the progress (onUpdateFirmwareCompleted) and the second is the error
    // code. Code 0 reads "Success".
    const FirmwareProgressInfo firmware{40, 0, 0};
    const FirmwareProgressInfo firmwareFailed{90, 52, 0};
    struct Case {
        int32_t type;
        const void* payload;
        const char* message;
    };
    const Case cases[] = {
        {1, nullptr,
         R"({"apiName":"printStatus","resultAck":{"errorCode":0,"info":"disconnect printer","online":"offline",)"
         R"("result":0}})"},
        {2, &battery,
         R"({"apiName":"getPrinterHighLevelInfo","resultAck":{"callback":{"name":"onElectricityChange",)"
         R"("powerLever":80},"errorCode":0,"info":{"power":80},"result":true}})"},
        {3, &cover,
         R"({"apiName":"getPrinterHighLevelInfo","resultAck":{"callback":{"coverStatus":1,)"
         R"("name":"onCoverStatusChange"},"errorCode":0,"info":{"capStatus":1},"result":true}})"},
        {4, &paper,
         R"({"apiName":"getPrinterHighLevelInfo","resultAck":{"callback":{"name":"onPaperStatusChange",)"
         R"("paperStatus":2},"errorCode":0,"info":{"paperStatus":2},"result":true}})"},
        {5, &ribbon,
         R"({"apiName":"getPrinterHighLevelInfo","resultAck":{"callback":{"name":"onRibbonStatusChange",)"
         R"("ribbonStatus":3},"errorCode":0,"info":{"ribbonStatus":3},"result":true}})"},
        {6, &paperRfid,
         R"({"apiName":"getPrinterHighLevelInfo","resultAck":{"callback":{"consumableRfidReadStatus":4,)"
         R"("name":"onConsumablesRfidReadStatusChange"},"errorCode":0,"info":{"rfidStatus":4},"result":true}})"},
        {7, &ribbonRfid,
         R"({"apiName":"getPrinterHighLevelInfo","resultAck":{"callback":{"name":"onRibbonRfidStatusChange",)"
         R"("ribbonRfidStatus":-5},"errorCode":0,"info":{"ribbonRfidStatus":-5},"result":true}})"},
        {8, &printed,
         R"({"apiName":"commitJob","resultAck":{"errorCode":0,"info":"","onPrintEPCCodeCompleted":"",)"
         R"("onPrintPageCompleted":2,"onPrintPageLengthCompleted":12.5,"printCopies":2,"printPages":1,)"
         R"("printQuantity":1,"time":0}})"},
        {8, &printedWithEpc,
         R"({"apiName":"commitJob","resultAck":{"errorCode":0,"info":"","onPrintEPCCodeCompleted":"E200-01",)"
         R"("onPrintPageCompleted":1,"onPrintPageLengthCompleted":0.25,"printCopies":1,"printPages":3,)"
         R"("printQuantity":3,"time":7}})"},
        {9, &noPaper,
         R"({"apiName":"commitJob","resultAck":{"cacheStatus":"pause","errorCode":2,"info":"No paper","result":-1}})"},
        {9, &cancelled,
         R"({"apiName":"commitJob","resultAck":{"cacheStatus":"cancel","errorCode":51,)"
         R"("info":"carbon bands and labels aren't match","result":-1}})"},
        {10, nullptr, R"({"apiName":"commitJob","resultAck":{"errorCode":0,"info":"commitJob ok!","result":0}})"},
        {15, &firmware,
         R"({"apiName":"updateFirmware","resultAck":{"errorCode":0,"info":"Success","onUpdateFirmwareCompleted":40}})"},
        {15, &firmwareFailed,
         R"({"apiName":"updateFirmware","resultAck":{"errorCode":52,"info":"firmware receive data timeout",)"
         R"("onUpdateFirmwareCompleted":90}})"},
    };
    // The trailing "type" message names the failing row, because every row shares one loop.
    for (const Case& c : cases) {
        EXPECT_EQ(printerEventMessage(c.payload, c.type).value_or("<none>"), std::string(c.message) + "\n")
            << "type " << c.type;
    }
}

// Codes 17 and 99 and state 7 are absent from the tables, so info and cacheStatus come out empty
// while the numbers still pass through.
TEST_F(PrinterEventsTest, CodesMissingFromTheTablesGiveEmptyTextsAndLeaveTheTablesAlone) {
    const PrintErrorInfo unknown{17, 7, 0};
    EXPECT_EQ(printerEventMessage(&unknown, 9),
              R"({"apiName":"commitJob","resultAck":{"cacheStatus":"","errorCode":17,"info":"","result":-1}})" "\n");
    const FirmwareProgressInfo firmware{5, 99, 0};
    EXPECT_EQ(printerEventMessage(&firmware, 15),
              R"({"apiName":"updateFirmware","resultAck":{"errorCode":99,"info":"","onUpdateFirmwareCompleted":5}})"
              "\n");
    // The sizes are checked after the lookups, so a lookup that inserted missing keys would grow
    // the tables and fail here.
    EXPECT_EQ(printStateMsgMap.size(), 2u);
    EXPECT_EQ(printerErrorMsgMap.size(), 24u);
}

TEST_F(PrinterEventsTest, TypesOutsideTheTableChangeNothing) {
    // Non-zero starting values make any write by an unknown type visible.
    printedCopyCount = 4;
    printErrorCode = 5;
    // Only the first eight bytes are 1 and the rest are zero, so reading this as any payload would
    // yield non-zero fields.
    unsigned char payload[sizeof(PrintProgressInfo)] = {1, 1, 1, 1, 1, 1, 1, 1};
    LogCapture log;
    // Negative types and the gaps 11 to 14 between the known types are covered, not just numbers
    // past the end of the table.
    for (const int32_t type : {0, 11, 12, 13, 14, 16, 17, 100, -1, -8}) {
        EXPECT_FALSE(printerEventMessage(payload, type)) << type;
        printerEventCallback(payload, type);
    }
    EXPECT_EQ(printedCopyCount, 4);
    EXPECT_EQ(printErrorCode, 5);
    EXPECT_TRUE(log.messages().empty());
}

// Every type that needs a payload gets null here: it must give no message, leave both counters at
// zero and log nothing.
TEST_F(PrinterEventsTest, AMissingPayloadIsIgnoredInsteadOfRead) {
    LogCapture log;
    for (const int32_t type : {2, 3, 4, 5, 6, 7, 8, 9, 15}) {
        EXPECT_FALSE(printerEventMessage(nullptr, type)) << type;
        printerEventCallback(nullptr, type);
    }
    EXPECT_EQ(printedCopyCount, 0);
    EXPECT_EQ(printErrorCode, 0);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(PrinterEventsTest, OfflineProgressAndErrorsUpdateTheCounters) {
    // Type 1 sets the error code to 23 with no payload at all, and it does not touch the copy
    // count.
    printerEventCallback(nullptr, 1);
    EXPECT_EQ(printErrorCode, 23);
    EXPECT_EQ(printedCopyCount, 0);

    PrintProgressInfo p = progress(1, 2, 12.5, 0, "");
    printerEventCallback(&p, 8);
    EXPECT_EQ(printedCopyCount, 2);
    // The count is overwritten with each event's copy number, not kept as a maximum, so 2 followed
    // by 1 leaves 1.
    p.copies = 1;  // the copy number of the last event, whichever it is
    printerEventCallback(&p, 8);
    EXPECT_EQ(printedCopyCount, 1);

    PrintErrorInfo error{2, 1, 0};
    printerEventCallback(&error, 9);
    EXPECT_EQ(printErrorCode, 2);

    // The other known types leave both alone.
    printErrorCode = 0;
    printedCopyCount = 0;
    const StatusValueInfo value = status(9);
    const FirmwareProgressInfo firmware{50, 3, 0};
    // The callback takes a non-const pointer, hence the const_cast. Types 2 to 7, 10 and 15 must
    // not touch either counter.
    for (const int32_t type : {2, 3, 4, 5, 6, 7}) printerEventCallback(const_cast<StatusValueInfo*>(&value), type);
    printerEventCallback(nullptr, 10);
    printerEventCallback(const_cast<FirmwareProgressInfo*>(&firmware), 15);
    EXPECT_EQ(printErrorCode, 0);
    EXPECT_EQ(printedCopyCount, 0);
}

// The awaited page's copies are those reported after every copy committed before it, unless the
// printer dropped those: pages whose copies all report page 1 copy 1 tell which is which.
TEST_F(PrinterEventsTest, TheAwaitedPagesCopiesComeAfterThoseCommittedBeforeIt) {
    // Every report here is page 1 copy 1, so only the order of the reports tells which committed
    // copy each one belongs to.
    PrintProgressInfo copy = progress(1, 1, 0.0, 0, "");
    // awaitAfter commits earlierCopies copies that are not awaited, then one awaited copy.
    const auto awaitAfter = [&](int32_t earlierCopies) {
        copiesCommitting(earlierCopies, false);
        copiesCommitting(1, true);
    };
    // Two earlier copies are ahead, so the first two reports are theirs and the count stays 0. The
    // third report is the awaited page's and sets 1.
    awaitAfter(2);
    printerEventCallback(&copy, 8);
    printerEventCallback(&copy, 8);
    EXPECT_EQ(printedCopyCount, 0);
    printerEventCallback(&copy, 8);
    EXPECT_EQ(printedCopyCount, 1);

    // A pause keeps the copies left; a cancelling error, like a stop or a close, drops them.
    PrintErrorInfo paused{2, 1, 0}, cancelled{2, 2, 0};
    // After the pause, the one earlier copy is still pending, so the next report is its own and
    // the count stays 0. The cancel that follows drops what is left.
    awaitAfter(1);
    printerEventCallback(&paused, 9);
    printerEventCallback(&copy, 8);
    EXPECT_EQ(printedCopyCount, 0);
    printerEventCallback(&cancelled, 9);
    // Here the cancel comes before any report, so the earlier copy is dropped and the very next
    // report counts as the awaited one.
    awaitAfter(1);
    printerEventCallback(&cancelled, 9);
    printerEventCallback(&copy, 8);
    EXPECT_EQ(printedCopyCount, 1);

    // A page the SDK refused is not waited for.
    copiesDropped();
    copiesCommitting(3, false);
    copiesRefused(3);
    copiesCommitting(1, true);
    printerEventCallback(&copy, 8);
    EXPECT_EQ(printedCopyCount, 1);
}

// The printer reports a copy it printed just before a stop a moment after the stop, maybe after
// the next page was committed: that report is not the next page's.
TEST_F(PrinterEventsTest, ACopyReportedLateAfterAStopIsNotTheNextPages) {
    // Copy 2 of the stopped job arrives after the new two-copy page is committed. It must be
    // ignored (count 0); then the new page's copies 1 and 2 leave 2.
    PrintProgressInfo first = progress(1, 1, 0.0, 0, ""), second = progress(1, 2, 0.0, 0, "");
    copiesCommitting(2, false);
    printerEventCallback(&first, 8);
    copiesStopped();  // a cancel while the second copy is on its way
    copiesCommitting(2, true);
    printerEventCallback(&second, 8);
    EXPECT_EQ(printedCopyCount, 0);
    printerEventCallback(&first, 8);
    printerEventCallback(&second, 8);
    EXPECT_EQ(printedCopyCount, 2);
}

// Types 1, 2 and 10 log nothing; every other known type logs exactly one line. The doubles print
// with six decimals, so 1.5 becomes 1.500000.
TEST_F(PrinterEventsTest, StatusEventsLogTheirLines) {
    StatusValueInfo value = status(6);
    PrintProgressInfo p = progress(2, 3, 1.5, 4, "EPC9");
    PrintErrorInfo error{2, 1, 0};
    FirmwareProgressInfo firmware{40, 0, 0};
    struct Case {
        int32_t type;
        void* payload;
        const char* line;  // empty: no line; glog drops the line's own final newline
    };
    const Case cases[] = {
        {1, nullptr, ""},
        {2, &value, ""},
        {3, &value, "[INFO]:Cover status changed: 6"},
        {4, &value, "[INFO]:PaPer status changed: 6"},
        {5, &value, "[INFO]:Ribbon status changed: 6"},
        {6, &value, "[INFO]:Paper rfid status changed: 6"},
        {7, &value, "[INFO]:Ribbon rfid status changed: 6"},
        {8, &p, "[INFO]:OnPrintProgress 页码：2, 份码：3, 碳带使用长度：1.500000, 高温等待时间：4, rfid: EPC9"},
        {9, &error, "[INFO]:OnPrintError 错误码：2, 打印状态：1"},
        {10, nullptr, ""},
        {15, &firmware, "[INFO]:固件升级错误码：0, 进度：40"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case keeps one case's lines out of the next.
        LogCapture log;
        printerEventCallback(c.payload, c.type);
        const std::vector<std::string> lines = log.messages();
        if (std::string(c.line).empty()) {
            EXPECT_TRUE(lines.empty()) << "type " << c.type;
        } else {
            ASSERT_EQ(lines.size(), 1u) << "type " << c.type;
            EXPECT_EQ(lines[0], c.line) << "type " << c.type;
        }
    }
}

// The SDK may call from several threads at once, beside the worker resetting the counters.
TEST_F(PrinterEventsTest, ConcurrentEventsLeaveConsistentCounters) {
    // Thread t reports copies t*1000+1 to t*1000+200, so the value mod 1000 gives back the index
    // within its thread. The last store overall is some thread's final event, which is index 200.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 1; i <= 200; ++i) {
                PrintProgressInfo p = progress(1, t * 1000 + i, i * 0.5, 0, "");
                printerEventCallback(&p, 8);
                // Building the message at the same time exercises the reader side beside the
                // writers.
                EXPECT_TRUE(printerEventMessage(&p, 8));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const int32_t last = printedCopyCount;
    EXPECT_EQ(last % 1000, 200);  // each thread's final store is some thread's copy 200
}

}  // namespace
