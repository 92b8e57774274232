// The live port list: ports coming, going and renamed while the window is open, the chosen port kept by
// its name, a run's port left alone, what each entry says of its device, and virtual ports appearing in
// the folder.
#include "FormFixture.h"

#include "link/COMConnector.h"
#include "platform/PortWatch.h"

#include "platform/MemIniFile.h"
#include "platform/VirtualPorts.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <sys/eventfd.h>

namespace {

// News delivered by the test: readable after Notify() until the window takes it.
class FakePortWatch : public TPortWatch {
public:
    FakePortWatch() : Descriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~FakePortWatch() override { ::close(Descriptor); }
    FakePortWatch(const FakePortWatch&) = delete;
    FakePortWatch& operator=(const FakePortWatch&) = delete;

    int Fd() const override { return Descriptor; }
    bool TakeNews() override {
        eventfd_t count = 0;
        const bool news = ::eventfd_read(Descriptor, &count) == 0;
        Taken += news ? 1 : 0;
        return news;
    }
    void Notify() { ::eventfd_write(Descriptor, 1); }

    int Descriptor;
    int Taken = 0;
};

class LivePortList : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        TFormProgFrm::SetPortWatches([this] { return std::vector<std::shared_ptr<TPortWatch>>{Watch}; });
    }
    void TearDown() override {
        FormFixture::TearDown();
        TFormProgFrm::SetPortWatches(nullptr);
    }

    static QStringList Listed(const TFormProgFrm& form) {
        QStringList names;
        for (int i = 0; i < form.ComboBox1->count(); ++i) {
            names.append(form.ComboBox1->itemText(i));
        }
        return names;
    }

    // Announces a change of the fake ports and waits until the window has read its ports again.
    void Announce() {
        const int taken = Watch->Taken;
        Watch->Notify();
        ASSERT_TRUE(WaitUntil([&] { return Watch->Taken > taken && !Form->PortNewsPending(); }));
    }

    // Counts in Chosen every choice made in the port box from now on.
    void CountChoices(TFormProgFrm& form) {
        QObject::connect(form.ComboBox1, &QComboBox::currentIndexChanged, form.ComboBox1,
                         [this] { ++Chosen; });
    }

    // The window open on /dev/ttyUSB0 and /dev/ttyUSB2 with the second chosen, as the settings say;
    // choices counted from then on.
    TFormProgFrm& OpenWithTheSecondOfTwoChosen() {
        Ports->Entries = {{"ttyUSB0", "/dev/ttyUSB0"}, {"ttyUSB2", "/dev/ttyUSB2"}};
        WriteText(SettingsFile(), "[Common]\nPortIndex=1\n");
        TFormProgFrm& form = Open();
        EXPECT_EQ(form.ComboBox1->currentText(), "/dev/ttyUSB2");
        CountChoices(form);
        return form;
    }

    std::shared_ptr<FakePortWatch> Watch = std::make_shared<FakePortWatch>();
    int Chosen = 0;
};

TEST_F(LivePortList, PortsComeAndGoInTheirOrderAndTheChosenOneStaysChosenByName) {
    TFormProgFrm& form = OpenWithTheSecondOfTwoChosen();

    // Plugged in: sorted by the registered name, ahead of the chosen port, which stays chosen.
    Ports->Entries.push_back({"ttyACM0", "/dev/ttyACM0"});
    Ports->Entries.push_back({"ttyUSB1", "/dev/ttyUSB1"});
    Announce();
    EXPECT_EQ(Listed(form), (QStringList{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"}));
    EXPECT_EQ(form.ComboBox1->currentText(), "/dev/ttyUSB2");
    EXPECT_EQ(form.ComboBox1->currentIndex(), 3);
    EXPECT_EQ(form.PortNameCombo->itemText(0), "ttyACM0") << "the hidden list follows the registered names";

    // Renamed: the registered name moves the entry; the chosen port is still the same port.
    Ports->Entries = {
        {"ttyACM0", "/dev/ttyACM0"}, {"a-renamed", "/dev/ttyUSB2"}, {"ttyUSB0", "/dev/ttyUSB0"}};
    Announce();
    EXPECT_EQ(Listed(form), (QStringList{"/dev/ttyUSB2", "/dev/ttyACM0", "/dev/ttyUSB0"}));
    EXPECT_EQ(form.ComboBox1->currentText(), "/dev/ttyUSB2");

    // Pulled out while no run uses it: nothing is chosen, as for a saved position past the end.
    Ports->Entries = {{"ttyACM0", "/dev/ttyACM0"}, {"ttyUSB0", "/dev/ttyUSB0"}};
    Announce();
    EXPECT_EQ(Listed(form), (QStringList{"/dev/ttyACM0", "/dev/ttyUSB0"}));
    EXPECT_EQ(form.ComboBox1->currentIndex(), -1);
    EXPECT_EQ(Chosen, 0) << "the refills are not a choice of the user";
    Close();
    EXPECT_EQ(TMemIniFile(SettingsFile()).ReadInteger("Common", "PortIndex", 99), -1);
}

// A chosen port pulled out while no run uses it and plugged in again (a cable, a simulator started again)
// is chosen again, unless the user chose another port meanwhile.
struct ComebackCase {
    const char* Name;
    int ChosenMeanwhile; // index into the shorter list, or -1 for none
    const char* ChosenAfter;
    int SavedIndex;
};

class PortComeback : public LivePortList, public testing::WithParamInterface<ComebackCase> {};

TEST_P(PortComeback, ChoosesThePortChosenLast) {
    TFormProgFrm& form = OpenWithTheSecondOfTwoChosen();

    Ports->Entries = {{"ttyUSB0", "/dev/ttyUSB0"}};
    Announce();
    ASSERT_EQ(form.ComboBox1->currentIndex(), -1);
    if (GetParam().ChosenMeanwhile >= 0) {
        form.ComboBox1->setCurrentIndex(GetParam().ChosenMeanwhile);
    }
    const int choices = Chosen;

    Ports->Entries.push_back({"ttyUSB2", "/dev/ttyUSB2"});
    Announce();
    EXPECT_EQ(form.ComboBox1->currentText(), GetParam().ChosenAfter);
    EXPECT_EQ(Chosen, choices) << "the refills are not a choice of the user";
    Close();
    EXPECT_EQ(TMemIniFile(SettingsFile()).ReadInteger("Common", "PortIndex", 99), GetParam().SavedIndex);
}

const ComebackCase kComebackCases[] = {
    {"ChosenAgainWhenBack", -1, "/dev/ttyUSB2", 1},
    {"AnotherChosenMeanwhileStays", 0, "/dev/ttyUSB0", 0},
};

std::string ComebackName(const testing::TestParamInfo<ComebackCase>& row) {
    return row.param.Name;
}

INSTANTIATE_TEST_SUITE_P(Cases, PortComeback, testing::ValuesIn(kComebackCases), ComebackName);

TEST_F(LivePortList, SavedIndexIsThePositionInTheListAtExit) {
    SetPorts(2);
    WriteText(SettingsFile(), "[Common]\nPortIndex=0\n");
    TFormProgFrm& form = Open();
    ASSERT_EQ(form.ComboBox1->currentText(), QString::fromStdString(Dir.File("port0")));
    Ports->Entries.insert(Ports->Entries.begin(), {"a-port", "/dev/ttyACM0"});
    Announce();
    Close();
    EXPECT_EQ(TMemIniFile(SettingsFile()).ReadInteger("Common", "PortIndex", 99), 1);
}

TEST_F(LivePortList, NewsWithoutChangeLeavesTheBoxAlone) {
    SetPorts(3);
    TFormProgFrm& form = Open();
    form.ComboBox1->setCurrentIndex(2);
    CountChoices(form);
    Announce();
    EXPECT_EQ(form.ComboBox1->count(), 3);
    EXPECT_EQ(form.ComboBox1->currentIndex(), 2);
    EXPECT_EQ(Chosen, 0);
}

TEST_F(LivePortList, RunsPortStaysListedUntilTheRunEnds) {
    Ports->Entries = {{"ttyUSB0", "/dev/ttyUSB0"}, {"ttyUSB1", "/dev/ttyUSB1"}};
    WriteText(SettingsFile(), "[Common]\nPortIndex=1\n");
    TFormProgFrm& form = Open();
    // The run's port cannot be opened here (no such device); the connector keeps trying it.
    form.Link.Connector->SetPortName("/dev/ttyUSB1");
    form.BitBtn1->SetAction(form.ActionStop);

    Ports->Entries = {{"ttyUSB0", "/dev/ttyUSB0"}};
    Announce();
    EXPECT_EQ(Listed(form), (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(form.ComboBox1->currentText(), "/dev/ttyUSB1");
    EXPECT_EQ(form.Link.Connector->PortName(), "/dev/ttyUSB1") << "the run's port is the connector's";

    form.ActionStop->Execute(); // the run ends (its outcome box is answered)
    EXPECT_EQ(Listed(form), (QStringList{"/dev/ttyUSB0"}));
    EXPECT_EQ(form.ComboBox1->currentIndex(), -1);
}

// What the opened list shows beside each name, and what the closed box and a run are given.
TEST_F(LivePortList, EachEntrySaysWhatIsKnownOfItsDevice) {
    Ports->Entries = {{"ttyUSB0", "/dev/ttyUSB0", "FT232R USB UART \u00B7 FTDI \u00B7 A50285BI"},
                      {"ttyS1", "/dev/ttyS1", ""},
                      {"zz-sim", "/run/user/1000/serialcomm/rvk", "virtual port"}};
    WriteText(SettingsFile(), "[Common]\nPortIndex=0\n");
    TFormProgFrm& form = Open();
    EXPECT_EQ(form.ComboBox1->PopupText(0), "/dev/ttyS1");
    EXPECT_EQ(form.ComboBox1->PopupText(1), "/dev/ttyUSB0    FT232R USB UART \u00B7 FTDI \u00B7 A50285BI");
    EXPECT_EQ(form.ComboBox1->PopupText(2), "/run/user/1000/serialcomm/rvk    virtual port");
    EXPECT_EQ(form.ComboBox1->currentText(), "/dev/ttyS1");
    form.ComboBox1->setCurrentIndex(1);
    EXPECT_EQ(form.ComboBox1->currentText(), "/dev/ttyUSB0") << "the closed box shows the name only";

    // A device that tells more after a refresh: the entry says so, the name is unchanged.
    Ports->Entries[1].Identity = "16550A";
    Announce();
    EXPECT_EQ(form.ComboBox1->PopupText(0), "/dev/ttyS1    16550A");
    EXPECT_EQ(form.ComboBox1->currentText(), "/dev/ttyUSB0");
}

struct IdentityCase {
    const char* Name;
    const char* Description;
    const char* Maker;
    const char* Serial;
    const char* Expected;
};

class PortIdentityTest : public testing::TestWithParam<IdentityCase> {};

TEST_P(PortIdentityTest, JoinsWhatIsKnown) {
    const IdentityCase& c = GetParam();
    EXPECT_EQ(PortIdentity(c.Description, c.Maker, c.Serial), QString::fromUtf8(c.Expected));
}

const IdentityCase kIdentities[] = {
    {"All", "FT232R USB UART", "FTDI", "A50285BI", "FT232R USB UART \u00B7 FTDI \u00B7 A50285BI"},
    {"NoSerial", "CP2102 USB to UART", "Silicon Labs", "", "CP2102 USB to UART \u00B7 Silicon Labs"},
    {"SerialOnly", "", "", "0001", "0001"},
    {"NothingKnown", "", "", "", ""},
    {"BlanksAreNothing", "  ", "Maker ", "", "Maker"},
};

INSTANTIATE_TEST_SUITE_P(Ports, PortIdentityTest, testing::ValuesIn(kIdentities),
                         [](const testing::TestParamInfo<IdentityCase>& c) {
                             return std::string(c.param.Name);
                         });

// The machine's own sources: a simulator's port published in the virtual-port folder appears in the
// list, named as a virtual port, and leaves it again.
class LiveVirtualPorts : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        TFormProgFrm::SetPortSource(nullptr);
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
            OldRuntime = old;
        }
        ::setenv("XDG_RUNTIME_DIR", Dir.Path.c_str(), 1);
    }
    void TearDown() override {
        FormFixture::TearDown();
        if (OldRuntime) {
            ::setenv("XDG_RUNTIME_DIR", OldRuntime->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }
    std::optional<std::string> OldRuntime;
};

TEST_F(LiveVirtualPorts, PublishedPortAppearsAndLeaves) {
    PtyPair pty;
    if (!pty.Ok()) {
        GTEST_SKIP() << pty.Error();
    }
    TFormProgFrm& form = Open();
    const QString link = QString::fromStdString((Dir.Path / "serialcomm" / "rvk").string());
    ASSERT_EQ(form.ComboBox1->findText(link), -1);

    std::string error;
    ASSERT_TRUE(VirtualPorts::EnsureFolder(error))
        << error; // the folder did not exist when the window opened
    QElapsedTimer clock;
    clock.start();
    std::filesystem::create_symlink(pty.SlavePath(), link.toStdString());
    ASSERT_TRUE(WaitUntil([&] { return form.ComboBox1->findText(link) >= 0; }));
    RecordProperty("appeared_ms", static_cast<int>(clock.elapsed()));
    EXPECT_EQ(form.ComboBox1->PopupText(form.ComboBox1->findText(link)), link + "    virtual port");

    clock.restart();
    std::filesystem::remove(link.toStdString());
    EXPECT_TRUE(WaitUntil([&] { return form.ComboBox1->findText(link) == -1; }));
    RecordProperty("left_ms", static_cast<int>(clock.elapsed()));
}

} // namespace
