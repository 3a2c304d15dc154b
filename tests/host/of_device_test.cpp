// Devices with tree nodes: match-table lookups, module alias text, the OF_
// uevent variables and DMA configuration from fixture buses.
#include "kernel_test.h"
#include "of_fixture.h"
#include <telvo/of_device.h>
#include <telvo/device.h>
#include <telvo/kobject.h>
#include <telvo/errno.h>
#include "printk_records.h"
#include <telvo/string.h>
#include <telvo/sprintf.h>

namespace {

// A device carrying a node, never added.
struct NodeDev {
	struct device dev = {};
	u64 mask = 0xffffffffULL;

	explicit NodeDev(struct device_node *np)
	{
		device_initialize(&dev);
		dev.of_node = np;
		dev.coherent_dma_mask = 0xffffffffULL;
		dev.dma_mask = &mask;
	}
	~NodeDev()
	{
		kfree(dev.dma_range_map);
		of_node_put(dev.of_node);
	}
};

std::vector<std::string> env_vars(const struct kobj_uevent_env &env)
{
	std::vector<std::string> out;
	for (int i = 0; i < env.envp_idx; i++)
		out.push_back(env.envp[i]);
	return out;
}

TEST(OfDevice, MatchAndMatchData)
{
	LiveTree tree("of_device");
	static const int uart_data = 7;
	static const struct of_device_id ids[] = {
		{ "", "", "ns16550a", &uart_data },
		{},
	};
	struct device_driver drv = {};
	drv.of_match_table = ids;

	NodeDev d(tree.node("/serial@1000"));
	EXPECT_EQ(&ids[0], of_match_device(ids, &d.dev));
	EXPECT_EQ(nullptr, of_match_device(nullptr, &d.dev));
	EXPECT_EQ(nullptr, of_device_get_match_data(&d.dev)); // no driver yet
	d.dev.driver = &drv;
	EXPECT_EQ(&uart_data, of_device_get_match_data(&d.dev));
	EXPECT_TRUE(of_driver_match_device(&d.dev, &drv));
	// A node shared with another device is never matched.
	d.dev.of_node_reused = true;
	EXPECT_EQ(nullptr, of_match_device(ids, &d.dev));
	EXPECT_EQ(nullptr, of_device_get_match_data(&d.dev));

	NodeDev none(nullptr);
	EXPECT_EQ(nullptr, of_match_device(ids, &none.dev));
}

TEST(OfDevice, ModaliasText)
{
	LiveTree tree("of_device");
	struct Case {
		const char *path;
		ssize_t size;
		const char *want; // the text, "\n" and NUL included in the result
		ssize_t ret;
	} cases[] = {
		{ "/serial@1000", 256, "of:NserialT(null)Cvendor,uart-xCns16550a\n", 41 },
		{ "/cpus/cpu@0", 256, "of:NcpuTcpuCarm,cortex-a15\n", 27 },
		{ "/plain", 256, "of:NplainT(null)\n", 17 },
		{ "/blank", 256, "of:NblankT(null)Cacme,two_wordsCx\n", 34 },
		// Too small: the total is reported and the call refuses.
		{ "/serial@1000", 20, nullptr, -ENOMEM },
	};
	for (const Case &c : cases) {
		NodeDev d(tree.node(c.path));
		char buf[256];
		memset(buf, 'X', sizeof(buf));
		ssize_t ret = of_device_modalias(&d.dev, buf, c.size);
		EXPECT_EQ(c.ret, ret) << c.path;
		if (c.want)
			EXPECT_STREQ(c.want, buf) << c.path;
	}
	NodeDev none(nullptr);
	char buf[8];
	EXPECT_EQ(-ENODEV, of_device_modalias(&none.dev, buf, sizeof(buf)));
}

TEST(OfDevice, ModaliasIntoAShortUeventBuffer)
{
	LiveTree tree("of_device");
	// "of:NlongT(null)" + "Ca-much-longer-compatible-string" + "Cshort" is
	// 54 characters; with 30 bytes the long one is left out and the short
	// one still fits.
	NodeDev d(tree.node("/long"));
	struct kobj_uevent_env env = {};
	env.buflen = (int)sizeof(env.buf) - 30 - (int)strlen("MODALIAS=") - 1;
	EXPECT_EQ(-ENOMEM, of_device_uevent_modalias(&d.dev, &env));
	EXPECT_STREQ("MODALIAS=of:NlongT(null)Cshort", env.envp[0]);

	struct kobj_uevent_env roomy = {};
	ASSERT_EQ(0, of_device_uevent_modalias(&d.dev, &roomy));
	EXPECT_STREQ("MODALIAS=of:NlongT(null)Ca-much-longer-compatible-stringCshort", roomy.envp[0]);
	EXPECT_EQ((int)strlen(roomy.envp[0]) + 1, roomy.buflen);

	NodeDev none(nullptr);
	EXPECT_EQ(-ENODEV, of_device_uevent_modalias(&none.dev, &roomy));
}

TEST(OfDevice, UeventVariables)
{
	LiveTree tree("of_device");
	struct Case {
		const char *path;
		std::vector<std::string> want;
	} cases[] = {
		{ "/serial@1000",
		  { "OF_NAME=serial", "OF_FULLNAME=/serial@1000", "OF_COMPATIBLE_0=vendor,uart-x",
		    "OF_COMPATIBLE_1=ns16550a", "OF_COMPATIBLE_N=2", "OF_ALIAS_0=serial0", "OF_ALIAS_1=uart3" } },
		{ "/cpus/cpu@0",
		  { "OF_NAME=cpu", "OF_FULLNAME=/cpus/cpu@0", "OF_TYPE=cpu", "OF_COMPATIBLE_0=arm,cortex-a15",
		    "OF_COMPATIBLE_N=1" } },
		{ "/plain", { "OF_NAME=plain", "OF_FULLNAME=/plain", "OF_COMPATIBLE_N=0" } },
		// The blank stays in the variable; only the alias replaces it.
		{ "/blank",
		  { "OF_NAME=blank", "OF_FULLNAME=/blank", "OF_COMPATIBLE_0=acme,two words", "OF_COMPATIBLE_1=x",
		    "OF_COMPATIBLE_N=2" } },
	};
	for (const Case &c : cases) {
		NodeDev d(tree.node(c.path));
		struct kobj_uevent_env env = {};
		of_device_uevent(&d.dev, &env);
		EXPECT_EQ(c.want, env_vars(env)) << c.path;
	}
	NodeDev none(nullptr);
	struct kobj_uevent_env env = {};
	of_device_uevent(&none.dev, &env);
	EXPECT_EQ(0, env.envp_idx);
}

TEST(OfDevice, ModaliasOfNode)
{
	LiveTree tree("of_device");
	char buf[16];
	EXPECT_EQ(0, of_modalias_node(tree.node("/serial@1000"), buf, sizeof(buf)));
	EXPECT_STREQ("uart-x", buf);
	EXPECT_EQ(0, of_modalias_node(tree.node("/long"), buf, sizeof(buf)));
	EXPECT_STREQ("a-much-longer-c", buf); // truncated, terminated
	EXPECT_EQ(-ENODEV, of_modalias_node(tree.node("/plain"), buf, sizeof(buf)));
}

TEST(OfDevice, DmaConfiguration)
{
	LiveTree tree("of_device");
	struct Case {
		const char *path;
		bool force;
		int ret;
		u64 mask, limit;
		bool map, coherent;
		const char *log;
	} cases[] = {
		// The first 2 GiB: both masks and the limit at 2^31 - 1.
		{ "/bus-dma/dev@100", true, 0, 0x7fffffff, 0x7fffffff, true, true, "" },
		// An odd size is taken as a mask.
		{ "/bus-odd/dev@200", true, 0, 0x7fffffff, 0x7fffffff, true, false,
		  "Invalid size 0x7fffffff for dma-range(s)" },
		{ "/bus-offset/dev@300", false, 0, 0x1fffffff, 0x1fffffff, true, false, "" },
		// No ranges anywhere: the bus's size from the coherent mask.
		{ "/bus-none/dev@400", true, 0, 0xffffffff, 0, false, false, "" },
		// ... and nothing at all when the bus does not insist.
		{ "/bus-none/dev@400", false, 0, 0xffffffff, 0, false, false, "" },
	};
	for (const Case &c : cases) {
		NodeDev d(tree.node(c.path));
		u64 seq = prb_next_seq(prb);
		EXPECT_EQ(c.ret, of_dma_configure(&d.dev, d.dev.of_node, c.force)) << c.path;
		EXPECT_EQ(c.mask, d.dev.coherent_dma_mask) << c.path;
		EXPECT_EQ(c.mask, d.mask) << c.path;
		EXPECT_EQ(c.limit, d.dev.bus_dma_limit) << c.path;
		EXPECT_EQ(c.map, d.dev.dma_range_map != nullptr) << c.path;
		EXPECT_EQ(c.coherent, (bool)d.dev.dma_coherent) << c.path;
		std::string log = log_since(seq);
		if (*c.log)
			EXPECT_NE(std::string::npos, log.find(c.log)) << c.path << "\n" << log;
	}

	// A bus that set no mask gets the coherent one.
	NodeDev d(tree.node("/bus-dma/dev@100"));
	d.dev.dma_mask = nullptr;
	u64 seq = prb_next_seq(prb);
	EXPECT_EQ(0, of_dma_configure(&d.dev, d.dev.of_node, true));
	EXPECT_EQ(&d.dev.coherent_dma_mask, d.dev.dma_mask);
	EXPECT_EQ(0x7fffffffu, d.dev.coherent_dma_mask);
	EXPECT_NE(std::string::npos, log_since(seq).find("DMA mask not set"));
}

} // namespace
