// The driver's face that threads of channels, I/O, PTZ and talk-back hold:
// once detached, nothing reaches the driver or the host through it, also not
// through a frame factory fetched before the detach.
#include "driver/driver_link.h"

#include <gtest/gtest.h>

#include <memory>

#include "../../support/fake_driver.h"

namespace norvane {
namespace {

class CountingFactory : public ipcapture::IHostFrameFactory {
public:
    ipcapture::IHostVideoFrame* CreateVideoFrame(uint32_t, uint32_t, const char*) override {
        ++calls;
        return nullptr;
    }
    ipcapture::IHostFrame* CreateAudioFrame(uint32_t, uint32_t, const char*) override {
        ++calls;
        return nullptr;
    }
    void ReleaseFrame(ipcapture::IHostFrame*) override { ++calls; }
    void ReleaseVideoFrame(ipcapture::IHostVideoFrame*) override { ++calls; }
    int calls = 0;
};

TEST(DriverLinkTest, AFrameFactoryFetchedBeforeTheDetachNoLongerReachesTheHost) {
    fennocap::test::FakeDriver driver;
    CountingFactory factory;
    driver.SetFrameFactory(&factory);
    auto link = std::make_shared<CDriverLink>(driver);

    ipcapture::IHostFrameFactory* fetched = link->GetFrameFactory();
    ASSERT_NE(fetched, nullptr);
    fetched->CreateVideoFrame(0, 16, "cam");
    fetched->CreateAudioFrame(0, 16, "cam");
    fetched->ReleaseFrame(nullptr);
    fetched->ReleaseVideoFrame(nullptr);
    link->Log(2, "%s", "attached");
    EXPECT_EQ(factory.calls, 4);
    EXPECT_EQ(driver.Lines().size(), 1u);

    link->Detach(0);
    // The straggler: fetched just before, used just after.
    EXPECT_EQ(fetched->CreateVideoFrame(0, 16, "cam"), nullptr);
    EXPECT_EQ(fetched->CreateAudioFrame(0, 16, "cam"), nullptr);
    fetched->ReleaseFrame(nullptr);
    fetched->ReleaseVideoFrame(nullptr);
    EXPECT_EQ(fetched->GetVersion(), 1u);
    EXPECT_EQ(link->GetFrameFactory(), nullptr);
    link->Log(2, "%s", "detached");
    EXPECT_EQ(factory.calls, 4) << "the host's factory was reached after the detach";
    EXPECT_EQ(driver.Lines().size(), 1u);
}

}  // namespace
}  // namespace norvane
