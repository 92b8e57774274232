// The window's side of the serial link, on pseudo-terminals: opening, failing to open, and the teardown.
#include "FormFixture.h"

#include "app/controls/WindowLook.h"
#include "link/COMConnector.h"
#include "link/IOUnit.h"
#include "platform/MemIniFile.h"

#include <QFileInfo>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test runs the window against a real pseudo-terminal whose slave side is the only listed
// port, so an opening reaches a terminal device without any serial adapter.
class LinkWiring : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        // Without a pty pair the whole test is skipped, naming the reason the pair gave, rather
        // than failing.
        if (!Port.Ok()) {
            GTEST_SKIP() << Port.Error();
        }
        Ports->Entries = {{"rvk", QString::fromStdString(Port.SlavePath())}};
    }

    // Ends the run's I/O thread as the end of a run does, so that the teardown need not wait for it.
    void StopIOThread(TFormProgFrm& form) {
        // When no opening has happened there is no thread and nothing to wait for; otherwise the
        // stopped event is sampled with a zero timeout while the event loop keeps running, until
        // it is signalled or the wait's limit passes.
        if (form.Link.IOThread) {
            form.Link.IOThread->Stop();
            ASSERT_TRUE(WaitUntil(
                [&] { return WaitForSingleObject(form.Link.IOThread->StoppedEvent(), 0) == WAIT_OBJECT_0; }));
        }
    }

    // True once the slave side of the pty is closed by everyone (the master then reads a hang-up).
    bool SlaveClosed() const {
        // A zero timeout only samples the master; poll returns 1 with POLLHUP once no descriptor
        // of the slave side is open anywhere.
        pollfd fd{Port.Master(), POLLIN, 0};
        return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLHUP);
    }

    PtyPair Port;
};

TEST_F(LinkWiring, OpeningStartsAnIOThreadAndShowsTheInstructionWindow) {
    TFormProgFrm& form = Open();
    ASSERT_TRUE(ShowMsgFrm->isHidden());
    // The stale caption and the hidden state make the checks below show that an opening both shows
    // the instruction window and sets its title afresh.
    ShowMsgFrm->setWindowTitle(QStringLiteral("stale caption"));
    form.Link.Connector->SetPortName(Port.SlavePath());
    // Setting the name only starts an attempt; the thread and the shown window both arrive later,
    // through the event loop.
    ASSERT_TRUE(WaitUntil([&] { return form.Link.IOThread != nullptr && ShowMsgFrm->isVisible(); }));
    EXPECT_EQ(ShowMsgFrm->windowTitle(), "RVK-318 Pagewright");
    EXPECT_EQ(form.ComboBox1Color(), ButtonFaceColor());
    EXPECT_FALSE(form.Link.IOThread->Suspended());
    StopIOThread(form);
}

TEST_F(LinkWiring, PortThatCannotBeOpenedTurnsTheBoxRedUntilItOpens) {
    TFormProgFrm& form = Open();
    // A name in the test's folder that does not exist yet, so the first attempts fail.
    const std::string name = Dir.File("rvk-later");
    form.Link.Connector->SetPortName(name);
    ASSERT_TRUE(WaitUntil([&] { return form.ComboBox1Color() == QColor(Qt::red); }));
    EXPECT_EQ(form.Link.IOThread, nullptr);
    EXPECT_TRUE(ShowMsgFrm->isHidden());
    EXPECT_TRUE(form.ComboBox1Hint().startsWith(QString::fromStdString(name) + " is gone"))
        << form.ComboBox1Hint().toStdString();
    // A failed opening is shown only in the box's colour and hint, never in a message box.
    EXPECT_TRUE(Answerer.Boxes.empty()) << "port failures show no message";

    // The port appears: the next attempt opens it.
    std::filesystem::create_symlink(Port.SlavePath(), name);
    // No call of the test starts this opening: the window's own later attempt finds the name now
    // leading to the slave.
    ASSERT_TRUE(WaitUntil([&] { return form.Link.IOThread != nullptr; }));
    EXPECT_EQ(form.ComboBox1Color(), ButtonFaceColor());
    EXPECT_EQ(form.ComboBox1Hint(), "Communication port");
    EXPECT_TRUE(ShowMsgFrm->isVisible());
    StopIOThread(form);
}

TEST_F(LinkWiring, PortHeldByAnotherProgramIsRedNamingItAndOpensWhenItLetsGo) {
    PortHolder holder(Port.SlavePath());
    ASSERT_TRUE(holder.Started()) << "cannot start cat";
    // The holder must have the port open before the window tries, or the window could win the race
    // and the refusal would not be seen.
    ASSERT_TRUE(WaitUntil([&] { return holder.Holds(); }));
    TFormProgFrm& form = Open();
    form.Link.Connector->SetPortName(Port.SlavePath());
    ASSERT_TRUE(WaitUntil([&] { return form.ComboBox1Color() == QColor(Qt::red); }));
    EXPECT_EQ(form.Link.IOThread, nullptr) << "the port was opened beside another program";
    const QString named = QStringLiteral("cat (process %1)").arg(holder.Id());
    // The hint names the holding program and its process id, as FindPortUsers reports it.
    EXPECT_TRUE(form.ComboBox1Hint().contains(named)) << form.ComboBox1Hint().toStdString();

    holder.End();
    // Once cat has ended the port is free, and a later attempt opens it with nothing else changed.
    ASSERT_TRUE(WaitUntil([&] { return form.Link.IOThread != nullptr; }));
    EXPECT_EQ(form.ComboBox1Color(), ButtonFaceColor());
    EXPECT_EQ(form.ComboBox1Hint(), "Communication port");
    StopIOThread(form);
}

TEST_F(LinkWiring, PortWithoutPermissionIsRedNamingTheGroupToJoin) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "the super-user may open every device; run as an ordinary user to see the refusal";
    }
    // Open to its group only, not to its owner: as a port of the dialout group is to a user outside it.
    ASSERT_EQ(::chmod(Port.SlavePath().c_str(), 0060), 0);
    TFormProgFrm& form = Open();
    form.Link.Connector->SetPortName(Port.SlavePath());
    ASSERT_TRUE(WaitUntil([&] { return form.ComboBox1Color() == QColor(Qt::red); }));
    // The group is read from the slave path itself, so the expected command names whatever group
    // the pty belongs to.
    const QString group = QFileInfo(QString::fromStdString(Port.SlavePath())).group();
    EXPECT_TRUE(form.ComboBox1Hint().contains(QStringLiteral("sudo usermod -aG %1 $USER").arg(group)))
        << form.ComboBox1Hint().toStdString();
    ::chmod(Port.SlavePath().c_str(), 0620);
    // With mode 0620 the owner may read and write again, and a later attempt opens the port.
    ASSERT_TRUE(WaitUntil([&] { return form.Link.IOThread != nullptr; }));
    EXPECT_EQ(form.ComboBox1Hint(), "Communication port");
    StopIOThread(form);
}

TEST_F(LinkWiring, NoRedWhileNoPortIsWanted) {
    TFormProgFrm& form = Open();
    // Called directly with no port name set: a failure while nothing is wanted must leave the box
    // its normal colour.
    form.Link.Connector->OnOpenFailed(form.Link.Connector.get()); // an attempt reported with the name cleared
    EXPECT_EQ(form.ComboBox1Color(), ButtonFaceColor());
}

TEST_F(LinkWiring, SecondOpeningReplacesTheStoppedIOThread) {
    TFormProgFrm& form = Open();
    form.Link.Connector->SetPortName(Port.SlavePath());
    ASSERT_TRUE(WaitUntil([&] { return form.Link.IOThread != nullptr; }));
    // Handles are never reused, so the stop event tells the thread objects apart (addresses may be).
    const HANDLE firstStopped = form.Link.IOThread->StoppedEvent();
    form.Link.IOThread->Stop();
    ASSERT_TRUE(WaitUntil([&] { return WaitForSingleObject(firstStopped, 0) == WAIT_OBJECT_0; }));
    ShowMsgFrm->hide();
    // Clearing the name closes the port; the wait below is for the handle to become invalid.
    form.Link.Connector->SetPortName("");
    ASSERT_TRUE(WaitUntil([&] { return form.Link.Connector->PortHandle() == INVALID_HANDLE_VALUE; }));
    ASSERT_NE(form.Link.IOThread, nullptr) << "a stopped I/O thread stays until the next opening";
    EXPECT_EQ(form.Link.IOThread->StoppedEvent(), firstStopped);

    form.Link.Connector->SetPortName(Port.SlavePath());
    // A new opening brings a thread whose stop event differs from the first one's.
    ASSERT_TRUE(WaitUntil([&] { return form.Link.IOThread->StoppedEvent() != firstStopped; }));
    EXPECT_TRUE(ShowMsgFrm->isVisible()) << "shown again at every opening";
    EXPECT_FALSE(form.Link.IOThread->Suspended());
    StopIOThread(form);
}

TEST_F(LinkWiring, ClosingTheWindowDuringARunTakesTheLinkDownBeforeSavingSettings) {
    TFormProgFrm& form = Open();
    form.Link.Connector->SetPortName(Port.SlavePath());
    ASSERT_TRUE(WaitUntil([&] { return form.Link.IOThread != nullptr; }));
    // While the run goes on, the window's open descriptor keeps the slave side from hanging up.
    ASSERT_FALSE(SlaveClosed());
    Close(); // waits for the running I/O thread, then closes the port
    EXPECT_TRUE(SlaveClosed());
    // The default 99 would come back if the key were missing; 0 is the value the window saved.
    EXPECT_EQ(TMemIniFile(SettingsFile()).ReadInteger("Common", "PortIndex", 99), 0);
    EXPECT_TRUE(Answerer.Boxes.empty());
}

TEST_F(LinkWiring, ClosingTheWindowWhenNoPortWasOpenedHasNoIOThreadToWaitFor) {
    TFormProgFrm& form = Open();
    EXPECT_EQ(form.Link.IOThread, nullptr);
    Close();
    // The settings are saved even when no link was ever opened.
    EXPECT_TRUE(std::filesystem::exists(SettingsFile()));
    EXPECT_TRUE(Answerer.Boxes.empty());
}

TEST_F(LinkWiring, InstructionWindowIsCreatedWhenMissing) {
    TFormProgFrm& form = Open();
    // Deleting the instruction window leaves the global pointer null, so the next opening has to
    // create a new one.
    delete ShowMsgFrm;
    ASSERT_EQ(ShowMsgFrm, nullptr);
    form.Link.Connector->SetPortName(Port.SlavePath());
    ASSERT_TRUE(WaitUntil([&] { return ShowMsgFrm != nullptr && ShowMsgFrm->isVisible(); }));
    EXPECT_EQ(ShowMsgFrm->parentWidget(), &form);
    StopIOThread(form);
    Close();
    // The new instruction window was made a child of the main window, so destroying the main
    // window destroyed it and left the pointer null again.
    EXPECT_EQ(ShowMsgFrm, nullptr) << "it went with its owner";
}

} // namespace
