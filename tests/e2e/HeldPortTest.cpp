// A port another program holds: the run waits with a red box naming that program, and starts by itself,
// byte-exact, once the program lets the port go.
#include "E2eFixture.h"

namespace e2e {
namespace {

class HeldPort : public E2eFixture {};

TEST_F(HeldPort, RunStartsByItselfWhenTheProgramHoldingThePortEnds) {
    // The simulator serves one run per opening, so it also serves cat first; cat's run ends with cat.
    ASSERT_NO_FATAL_FAILURE(StartSim({}, false));
    PortHolder cat(PortLink());
    ASSERT_TRUE(cat.Started()) << "cannot start cat";
    ASSERT_TRUE(WaitUntil([&] { return cat.Holds(); }, kLimit));
    TFormProgFrm& form = OpenWindow();

    Answerer.Answers = {true};
    PressButton();
    ASSERT_TRUE(WaitUntil([&] { return form.ComboBox1Color() == QColor(Qt::red); }, kLimit));
    EXPECT_EQ(form.Link.IOThread, nullptr) << "the port was opened beside cat";
    EXPECT_TRUE(ShowMsgFrm->isHidden());
    const QString named = QStringLiteral("is in use by another program: cat (process %1)").arg(cat.Id());
    EXPECT_TRUE(form.ComboBox1Hint().contains(named)) << form.ComboBox1Hint().toStdString();
    EXPECT_FALSE(Idle()) << "the run waits for the port";
    // What the attempts cost while the port stays held (each looks for the holder): a record, no limit.
    RecordProperty("held_cpu_permille",
                   static_cast<int>(CpuShareWhileServing(std::chrono::milliseconds(2000)) * 1000));

    cat.End();
    ASSERT_TRUE(WaitForRunEnd(2)) << BoxesSeen() << "\n" << ReadText(SimLog());
    ExpectBoxes({Question(kConfirmStart), Notice(kComplete)});
    EXPECT_EQ(form.ComboBox1Hint(), "Communication port");
    EXPECT_EQ(form.ProgressBar1->Position(), 15);
    ASSERT_TRUE(WaitUntil([&] { return JsonText(ReadText(ReportFile()), "outcome") == "complete"; }, kLimit))
        << ReadText(ReportFile());
    const std::string report = ReadText(ReportFile());
    EXPECT_EQ(JsonNumber(report, "pages_correct"), 16) << report;
    EXPECT_EQ(JsonNumber(report, "pages_wrong"), 0) << report;
}

} // namespace
} // namespace e2e
