// Cached dynamic casts must answer exactly as the runtime does: down, up and across single,
// multiple and virtual inheritance, through an ambiguous base, and failing casts, first from the
// runtime and then from the cache, for objects that share virtual tables.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/rtti/CastCache.h"

namespace {

struct A {
    virtual ~A() = default;
    int a = 1;
};
struct B : A {
    int b = 2;
};
struct C {
    virtual ~C() = default;
    int c = 3;
};
struct D : B, C {
    int d = 4;
};
struct V1 : virtual A {
    int v1 = 5;
};
struct V2 : virtual A {
    int v2 = 6;
};
struct W : V1, V2 {
    int w = 7;
};
struct X : B {};
struct Y : B {};
struct Z : X, Y {};  // two A subobjects
struct Unrelated {
    virtual ~Unrelated() = default;
};

// The pointer as the compiler cannot follow it, so that every cast below goes to the runtime.
template <typename T>
T* opaque(T* pointer)
{
    asm volatile("" : "+r"(pointer));
    return pointer;
}

// Every cast of the table, answered by the cache after the first round.
void castAll(int rounds)
{
    D d;
    W w;
    Z z;
    B b;
    for (int round = 0; round < rounds; ++round) {
        A* fromD = opaque<A>(&d);
        C* cOfD = opaque<C>(&d);
        EXPECT_EQ(dynamic_cast<D*>(fromD), &d);
        EXPECT_EQ(dynamic_cast<C*>(fromD), static_cast<C*>(&d));
        EXPECT_EQ(dynamic_cast<B*>(cOfD), static_cast<B*>(&d));
        EXPECT_EQ(dynamic_cast<A*>(cOfD), static_cast<A*>(&d));
        EXPECT_EQ(dynamic_cast<Unrelated*>(fromD), nullptr);
        EXPECT_EQ(dynamic_cast<W*>(fromD), nullptr);

        A* fromW = opaque<A>(&w);
        EXPECT_EQ(dynamic_cast<W*>(fromW), &w);
        EXPECT_EQ(dynamic_cast<V2*>(fromW), static_cast<V2*>(&w));
        EXPECT_EQ(dynamic_cast<V1*>(opaque<V2>(&w)), static_cast<V1*>(&w));
        EXPECT_EQ(dynamic_cast<D*>(fromW), nullptr);

        A* xA = opaque<A>(static_cast<X*>(&z));
        A* yA = opaque<A>(static_cast<Y*>(&z));
        EXPECT_EQ(dynamic_cast<Z*>(xA), &z);
        EXPECT_EQ(dynamic_cast<Y*>(xA), static_cast<Y*>(&z));
        EXPECT_EQ(dynamic_cast<B*>(xA), static_cast<B*>(static_cast<X*>(&z)));
        EXPECT_EQ(dynamic_cast<B*>(yA), static_cast<B*>(static_cast<Y*>(&z)));

        A* plain = opaque<A>(&b);
        EXPECT_EQ(dynamic_cast<B*>(plain), &b);
        EXPECT_EQ(dynamic_cast<D*>(plain), nullptr);
        EXPECT_EQ(dynamic_cast<C*>(plain), nullptr);
    }
}

}  // namespace

TEST(CastCache, AnswersAsTheRuntimeBeforeAndAfterItCaches)
{
    castAll(1);
    // The test program itself holds these classes and stays loaded.
    ASSERT_TRUE(Platform::Rtti::cacheCastsOfLibraryContaining(reinterpret_cast<const void*>(&castAll)));
    EXPECT_TRUE(Platform::Rtti::cacheCastsOfLibraryContaining(reinterpret_cast<const void*>(&castAll)));
    castAll(3);
    // Each thread has its own cache.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] { castAll(50); });
    for (std::thread& thread : threads)
        thread.join();
    // An address in no loaded object registers nothing.
    EXPECT_FALSE(Platform::Rtti::cacheCastsOfLibraryContaining(reinterpret_cast<const void*>(0x10)));
}
