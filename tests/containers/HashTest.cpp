// CRukUnivHash_New and CRukUnivHash_New_KeyIsClass: construction, Add modes, growth without new
// nodes, Remove, iterators that survive removals, Swap, the shared pool.
#include "AllocFailure.h"
#include "containers/CRukUnivHash_New.h"
#include "text/CRukString.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Builds small tables, drives them through their public calls and compares the results with the
// counters behind them: capacity, buckets, pool nodes, pool references and live iterators. Many
// cases start from this int table at capacity 16, which has 17 buckets, so keys 17 apart share a
// chain. Walk turns an iterator pass into a map that can be compared whole. Pool references add up
// to one per table plus one per node lent out. NameKey::live and CountingTable::made outlast a
// test, so a test that reads them sets them to zero first.
typedef CRukUnivHash_New<int, int> IntTable;

// Every entry reached by one iterator walk, key to value.
template <class Table>
std::map<int, int> Walk(Table& table)
{
    // emplace refuses a key already present, so a repeated visit fails the check below.
    std::map<int, int> seen;
    for (typename Table::iterator it(table); !it.IsEnd(); it.Next())
        EXPECT_TRUE(seen.emplace(it.Key(), it.Value()).second) << "key " << it.Key() << " visited twice";
    return seen;
}

// A key of class type with a hash of its own, counting live copies so that leaks show.
class NameKey {
public:
    explicit NameKey(const char* text) : m_Text(text) { ++live; }
    // Copies must count too: the destructor takes one off for each object, so an uncounted copy
    // would drive live below the true number.
    NameKey(const NameKey& other) : m_Text(other.m_Text) { ++live; }
    NameKey& operator=(const NameKey& other) = default;
    ~NameKey() { --live; }
    // Deliberately weak, so that keys collide in chains.
    uint32_t Hash() const { return static_cast<uint32_t>(m_Text.size()); }
    bool IsEqual(const NameKey& other) const { return m_Text == other.m_Text; }
    const std::string& Text() const { return m_Text; }
    static int live;

private:
    std::string m_Text;
};
int NameKey::live = 0;

// A class key compared with == (no IsEqual).
struct PairKey {
    int a, b;
    // The order of the members matters: {1, 2} gives 33 and {2, 1} gives 63.
    uint32_t Hash() const { return static_cast<uint32_t>(a * 31 + b); }
    bool operator==(const PairKey& o) const { return a == o.a && b == o.b; }
};

// A table type of the program's own that counts its generations.
class CountingTable : public CRukUnivHash_New_KeyIsClass<NameKey, int> {
public:
    typedef CRukUnivHash_New<NameKey, int> Base;
    explicit CountingTable(uint64_t capacity, Base* shareWith = nullptr)
        : CRukUnivHash_New_KeyIsClass<NameKey, int>(capacity, shareWith)
    {
    }
    // Growth calls this to make the next generation, so made counts growth steps and not tables
    // constructed directly. The new table belongs to the caller.
    Base* CreateLike(uint64_t capacity, Base* shareWith) const override
    {
        ++made;
        return new CountingTable(capacity, shareWith);
    }
    static int made;
};
int CountingTable::made = 0;

}  // namespace

TEST(Hash, KeyHashes)
{
    // A pointer hash folds the upper 32 bits into the lower by XOR: 0x12345678 ^ 1 is 0x12345679.
    // An upper half of zero leaves the lower half unchanged.
    CRukUnivHash_New<void*, int> byPointer(16);
    EXPECT_EQ(byPointer.HashKey(reinterpret_cast<void*>(uintptr_t(0x1234567800000001ull))), 0x12345678u ^ 1u);
    EXPECT_EQ(byPointer.HashKey(reinterpret_cast<void*>(uintptr_t(0xABCDull))), 0xABCDu);
    IntTable byInt(16);
    EXPECT_EQ(byInt.HashKey(77), 77u);
    EXPECT_EQ(byInt.HashKey(-1), 0xFFFFFFFFu);
    CRukUnivHash_New_KeyIsClass<NameKey, int> byName(16);
    EXPECT_EQ(byName.HashKey(NameKey("abc")), 3u);
}

TEST(Hash, ConstructionSizesBucketsAndPrefillsThePool)
{
    struct Case {
        uint64_t capacity, wantCapacity, wantBuckets;
        int wantState;
        uint64_t wantPoolNodes;
    };
    // Capacities 0 and 1 give no buckets and state -1. The other bucket counts equal capacity * 11
    // / 10 rounded down: 64 gives 70. Pool blocks double from one node until the total reaches the
    // capacity, so 16 needs 1 + 2 + 4 + 8 + 16 = 31, because 15 falls short.
    const Case cases[] = {
        {0, 0, 0, -1, 0}, {1, 0, 0, -1, 0}, {2, 2, 2, 0, 3}, {16, 16, 17, 0, 31}, {64, 64, 70, 0, 127},
    };
    for (const Case& c : cases) {
        IntTable t(c.capacity);
        SCOPED_TRACE("capacity " + std::to_string(c.capacity));
        EXPECT_EQ(t.Capacity(), c.wantCapacity);
        EXPECT_EQ(t.BucketCount(), c.wantBuckets);
        EXPECT_EQ(t.State(), c.wantState);
        EXPECT_EQ(t.Count(), 0u);
        ASSERT_NE(t.GetPool(), nullptr);
        EXPECT_EQ(t.GetPool()->TotalNodes(), c.wantPoolNodes);
        EXPECT_EQ(t.GetPool()->References(), 1);
        EXPECT_EQ(t.GetPool()->LockMode(), -1);
        EXPECT_EQ(t.Find(1), nullptr);
    }
}

TEST(Hash, TableWithoutBucketsGrowsToTwoOnFirstAdd)
{
    for (uint64_t capacity : {0u, 1u}) {
        IntTable t(capacity);
        EXPECT_EQ(t.Find(5), nullptr);
        EXPECT_EQ(t.Remove(5), 1);
        EXPECT_EQ(t.Add(5, 50), 0);
        EXPECT_EQ(t.State(), 0);
        EXPECT_EQ(t.Capacity(), 2u);
        EXPECT_EQ(t.BucketCount(), 2u);
        ASSERT_NE(t.Find(5), nullptr);
        EXPECT_EQ(*t.Find(5), 50);
        EXPECT_EQ(t.Count(), 1u);
        // Keys 5 and 6 fill capacity 2; key 7 is one too many and doubles it to 4.
        EXPECT_EQ(t.Add(6, 60), 0);
        EXPECT_EQ(t.Add(7, 70), 0);
        EXPECT_EQ(t.Capacity(), 4u);
        EXPECT_EQ(Walk(t), (std::map<int, int>{{5, 50}, {6, 60}, {7, 70}}));
    }
}

TEST(Hash, AddModesAndResults)
{
    IntTable t(16);
    EXPECT_EQ(t.Add(1, 10), 0);
    // Mode 0 answers 1 for a key already there and keeps the old value. Mode 1 overwrites and
    // answers 0, the same as for a new key, so only Count tells the two apart.
    EXPECT_EQ(t.Add(1, 11, 0), 1);
    EXPECT_EQ(*t.Find(1), 10);
    EXPECT_EQ(t.Add(1, 12, 1), 0);
    EXPECT_EQ(*t.Find(1), 12);
    EXPECT_EQ(t.Count(), 1u);
    EXPECT_EQ(t.Add(2, 20, 1), 0);  // mode 1 also adds an absent key
    EXPECT_EQ(t.Count(), 2u);
    // A node given back for an overwrite is not taken: the pool still lends out two nodes.
    EXPECT_EQ(t.GetPool()->References(), 3);
}

TEST(Hash, SeventeenthEntryGrowsCapacity16WithoutNewNodes)
{
    IntTable t(16);
    CRukNodePool<IntTable::Node>* pool = t.GetPool();
    // Addresses of the stored values, taken before growth. If they still match afterwards, the
    // entries were relinked, not copied.
    std::vector<int*> where;
    for (int k = 0; k < 16; ++k) {
        ASSERT_EQ(t.Add(k * 7, k), 0);
        where.push_back(t.Find(k * 7));
    }
    EXPECT_EQ(t.Capacity(), 16u);
    EXPECT_EQ(pool->TotalNodes(), 31u);
    ASSERT_EQ(t.Add(1000, 16), 0);
    EXPECT_EQ(t.Capacity(), 32u);
    EXPECT_EQ(t.BucketCount(), 35u);
    EXPECT_EQ(t.Count(), 17u);
    EXPECT_EQ(t.State(), 0);
    // The same pool serves the new generation; no block was added and the moved entries kept
    // their nodes.
    EXPECT_EQ(t.GetPool(), pool);
    EXPECT_EQ(pool->TotalNodes(), 31u);
    EXPECT_EQ(pool->FreeNodes(), 31u - 17u);
    EXPECT_EQ(pool->References(), 17 + 1);
    for (int k = 0; k < 16; ++k) {
        ASSERT_NE(t.Find(k * 7), nullptr);
        EXPECT_EQ(*t.Find(k * 7), k);
        EXPECT_EQ(t.Find(k * 7), where[k]) << "entry " << k << " moved to another node";
    }
    EXPECT_EQ(*t.Find(1000), 16);
    for (int k = 17; k < 33; ++k)
        ASSERT_EQ(t.Add(5000 + k, k), 0);
    EXPECT_EQ(t.Capacity(), 64u);
    EXPECT_EQ(t.BucketCount(), 70u);
    EXPECT_EQ(t.Count(), 33u);
}

TEST(Hash, RemoveHandsTheValueBackAndFreesTheNode)
{
    IntTable t(16);
    for (int k = 0; k < 5; ++k)
        t.Add(k, k * 100);
    int value = -1;
    EXPECT_EQ(t.Remove(42, &value), 1);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(t.Remove(3, &value), 0);
    EXPECT_EQ(value, 300);
    EXPECT_EQ(t.Count(), 4u);
    EXPECT_EQ(t.Find(3), nullptr);
    EXPECT_EQ(t.Remove(3), 1);
    EXPECT_EQ(t.GetPool()->References(), 1 + 4);
    // Colliding keys: 17 buckets, so 1, 18 and 35 share a chain; remove from its middle.
    IntTable c(16);
    for (int k : {1, 18, 35})
        c.Add(k, k);
    // 18 was added second of three, so it sits in the middle whether new nodes go to the front or
    // the back.
    EXPECT_EQ(c.Remove(18), 0);
    EXPECT_EQ(Walk(c), (std::map<int, int>{{1, 1}, {35, 35}}));
    EXPECT_EQ(c.Remove(35), 0);
    EXPECT_EQ(c.Remove(1), 0);
    EXPECT_EQ(c.Count(), 0u);
}

TEST(Hash, IteratorVisitsEveryEntryOnce)
{
    IntTable t(16);
    std::map<int, int> want;
    for (int k = 0; k < 40; ++k) {  // grows twice; collisions in the chains
        t.Add(k * 17, k);
        want[k * 17] = k;
    }
    EXPECT_EQ(Walk(t), want);
    IntTable empty(16);
    IntTable::iterator it(empty);
    EXPECT_TRUE(it.IsEnd());
    EXPECT_EQ(empty.IteratorCount(), 0u);
}

TEST(Hash, RemovingTheCurrentEntryMovesTheIteratorWithoutSkipping)
{
    IntTable t(16);
    std::set<int> keys;
    // 17 and 50 share no factor, so the 30 keys are all different. By the end the table has 35
    // buckets, where 1 and 36, for example, share a chain.
    for (int k = 0; k < 30; ++k) {
        t.Add(k * 17 % 50, k);  // 17 buckets: several chains hold more than one node
        keys.insert(k * 17 % 50);
    }
    std::set<int> visited;
    // Remove has already moved the iterator on when the loop calls Next, so that Next must not
    // step again, or the entry after each removed one would be missing from visited.
    for (IntTable::iterator it(t); !it.IsEnd(); it.Next()) {
        int key = it.Key();
        EXPECT_TRUE(visited.insert(key).second);
        if (key % 2 == 0) {
            EXPECT_EQ(t.Remove(it.Key()), 0);  // the key lives in the node being removed
        }
    }
    EXPECT_EQ(visited, keys);
    for (int k : keys)
        EXPECT_EQ(t.Find(k) != nullptr, k % 2 != 0) << k;
}

TEST(Hash, RemovingEveryEntryDuringTheWalkEndsIt)
{
    IntTable t(16);
    for (int k = 0; k < 12; ++k)
        t.Add(k, k);
    int visits = 0;
    // The limit of 100 turns a walk that never ends into a failed count instead of a hang.
    for (IntTable::iterator it(t); !it.IsEnd() && visits < 100; it.Next()) {
        ++visits;
        t.Remove(it.Key());
    }
    EXPECT_EQ(visits, 12);
    EXPECT_EQ(t.Count(), 0u);
    EXPECT_EQ(t.IteratorCount(), 0u);
}

TEST(Hash, IteratorOnTheLastEntryEndsWhenItIsRemoved)
{
    IntTable t(16);
    t.Add(3, 30);
    t.Add(9, 90);
    IntTable::iterator it(t);
    int first = it.Key();
    it.Next();
    ASSERT_FALSE(it.IsEnd());
    int last = it.Key();
    EXPECT_NE(first, last);
    EXPECT_EQ(t.IteratorCount(), 1u);
    // Nothing follows the removed entry, so the iterator ends at once, without a Next, and leaves
    // the table's count although the object lives on.
    t.Remove(last);
    EXPECT_TRUE(it.IsEnd());
    EXPECT_EQ(t.IteratorCount(), 0u);
    it.Next();  // an ended iterator stays ended
    EXPECT_TRUE(it.IsEnd());
}

TEST(Hash, RemovingAnotherEntryLeavesTheIteratorWhereItIs)
{
    IntTable t(16);
    for (int k = 0; k < 6; ++k)
        t.Add(k, k);
    IntTable::iterator it(t);
    int current = it.Key();
    int other = current == 5 ? 4 : 5;
    t.Remove(other);
    EXPECT_EQ(it.Key(), current);
    std::set<int> rest;
    for (; !it.IsEnd(); it.Next())
        rest.insert(it.Key());
    EXPECT_EQ(rest.count(other), 0u);
    EXPECT_EQ(rest.count(current), 1u);
}

TEST(Hash, AnyAddEndsEveryIterator)
{
    IntTable t(16);
    for (int k = 0; k < 4; ++k)
        t.Add(k, k);
    IntTable::iterator a(t), b(t);
    b.Next();
    IntTable::iterator copy(b);
    EXPECT_EQ(t.IteratorCount(), 3u);
    EXPECT_EQ(copy.Key(), b.Key());
    EXPECT_EQ(t.Add(1, 5), 1);  // even an Add that changes nothing
    EXPECT_TRUE(a.IsEnd());
    EXPECT_TRUE(b.IsEnd());
    EXPECT_TRUE(copy.IsEnd());
    EXPECT_EQ(t.IteratorCount(), 0u);
}

TEST(Hash, DestroyingTheTableEndsItsIterators)
{
    // Declared outside the block so that it outlives the table, whose destructor has to end it;
    // otherwise it would keep pointing at a destroyed table.
    IntTable::iterator it;
    {
        IntTable t(16);
        t.Add(1, 1);
        it.Start(t);
        EXPECT_FALSE(it.IsEnd());
    }
    EXPECT_TRUE(it.IsEnd());
}

TEST(Hash, SwapMovesIteratorsWithTheContents)
{
    IntTable a(16), b(16);
    for (int k = 0; k < 5; ++k)
        a.Add(k, k);
    b.Add(100, 1);
    b.Add(200, 2);
    IntTable::iterator onA(a), onB(b);
    std::set<int> seenA{onA.Key()}, seenB{onB.Key()};
    a.Swap(b);
    EXPECT_EQ(a.Count(), 2u);
    EXPECT_EQ(b.Count(), 5u);
    EXPECT_EQ(a.IteratorCount(), 1u);
    EXPECT_EQ(b.IteratorCount(), 1u);
    // onA was started on a, but its entries are now in b and it goes on through them.
    for (onA.Next(); !onA.IsEnd(); onA.Next())
        seenA.insert(onA.Key());
    for (onB.Next(); !onB.IsEnd(); onB.Next())
        seenB.insert(onB.Key());
    EXPECT_EQ(seenA, (std::set<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(seenB, (std::set<int>{100, 200}));
    EXPECT_EQ(*b.Find(3), 3);
    EXPECT_EQ(a.Find(3), nullptr);
    // Removal on the table that now holds the contents moves its iterator.
    IntTable::iterator again(a);
    // The contents of a go back to b and take this iterator along. onA and onB have ended, so it
    // is the only one counted.
    a.Swap(b);
    EXPECT_EQ(b.IteratorCount(), 1u);
    EXPECT_EQ(b.Remove(again.Key()), 0);
}

TEST(Hash, SharedPoolOutlivesTheFirstTable)
{
    typedef CRukNodePool<IntTable::Node> Pool;
    IntTable* first = new IntTable(16);
    Pool* pool = first->GetPool();
    IntTable second(4, first);
    EXPECT_EQ(second.GetPool(), pool);
    EXPECT_EQ(pool->References(), 2);
    EXPECT_EQ(pool->TotalNodes(), 31u);  // a sharing table does not prefill
    first->Add(1, 1);
    second.Add(2, 2);
    // Two tables and two nodes make four references; deleting the first table gives back one of
    // each.
    EXPECT_EQ(pool->References(), 4);
    delete first;
    EXPECT_EQ(pool->References(), 2);
    EXPECT_EQ(*second.Find(2), 2);
    // Holding the pool ourselves shows the last table's end giving everything back.
    Pool* mine = pool;
    Pool::AddRef(mine);
    // The table is destroyed early to look at the pool, then rebuilt in place because its
    // destructor runs again at the end of the scope. The new table does not use the old pool.
    second.~IntTable();
    new (&second) IntTable(0);
    EXPECT_EQ(mine->References(), 1);
    EXPECT_EQ(mine->FreeNodes(), mine->TotalNodes());
    Pool::Release(mine);
    EXPECT_EQ(mine, nullptr);
}

TEST(Hash, BrokenTableRefusesAddsAndFindsNothing)
{
    IntTable t(HugeCount());  // its bucket array cannot be allocated
    EXPECT_EQ(t.State(), 1);
    // 2 means the table is broken, as opposed to 1 for a key already present. Find, Remove and
    // iterators treat it as empty.
    EXPECT_EQ(t.Add(1, 1), 2);
    EXPECT_EQ(t.Find(1), nullptr);
    EXPECT_EQ(t.Remove(1), 1);
    IntTable::iterator it(t);
    EXPECT_TRUE(it.IsEnd());
}

TEST(Hash, ClassKeysUseTheirHashAndEquality)
{
    NameKey::live = 0;
    {
        CRukUnivHash_New_KeyIsClass<NameKey, int> t(2);
        // Five of these names are two characters long and so share hash 2, which makes IsEqual
        // decide between them. The seven entries double capacity 2 twice.
        const char* names[] = {"ab", "cd", "ef", "abc", "x", "gh", "ij"};
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(t.Add(NameKey(names[i]), i), 0);
        EXPECT_EQ(t.Capacity(), 8u);
        for (int i = 0; i < 7; ++i) {
            ASSERT_NE(t.Find(NameKey(names[i])), nullptr) << names[i];
            EXPECT_EQ(*t.Find(NameKey(names[i])), i);
        }
        EXPECT_EQ(t.Find(NameKey("zz")), nullptr);  // same hash as "ab", different key
        EXPECT_EQ(t.Add(NameKey("cd"), 9, 0), 1);
        EXPECT_EQ(t.Remove(NameKey("ab")), 0);
        // Seven added, one removed. The temporaries are gone by now, so a higher number would mean
        // copies left over from growth or removal.
        EXPECT_EQ(NameKey::live, 6);  // one key copy per entry
    }
    EXPECT_EQ(NameKey::live, 0);

    CRukUnivHash_New_KeyIsClass<PairKey, int> pairs(4);
    pairs.Add(PairKey{1, 2}, 12);
    pairs.Add(PairKey{2, 1}, 21);
    EXPECT_EQ(*pairs.Find(PairKey{2, 1}), 21);
    EXPECT_EQ(pairs.Find(PairKey{1, 1}), nullptr);
}

TEST(Hash, GrowthCreatesTablesOfTheSameType)
{
    CountingTable::made = 0;
    CountingTable t(2);
    t.Add(NameKey("a"), 1);
    t.Add(NameKey("b"), 2);
    EXPECT_EQ(CountingTable::made, 0);
    // The third entry exceeds capacity 2 and the fifth exceeds 4, so made rises to 1 here and to 2
    // on "e"; "d" still fits.
    t.Add(NameKey("c"), 3);
    EXPECT_EQ(CountingTable::made, 1);
    t.Add(NameKey("d"), 4);
    t.Add(NameKey("e"), 5);
    EXPECT_EQ(CountingTable::made, 2);
    EXPECT_EQ(t.Capacity(), 8u);
    EXPECT_EQ(*t.Find(NameKey("a")), 1);
    EXPECT_EQ(*t.Find(NameKey("e")), 5);
}

TEST(Hash, StringKeysShareTheCallersBody)
{
    CRukUnivHash_New_KeyIsClass<CRukString, int> t(16);
    CRukString name("shaper-1");
    EXPECT_EQ(t.HashKey(name), name.Hash());
    EXPECT_EQ(t.Add(name, 1), 0);
    // The node holds one more reference to the caller's body, not a copy of the bytes.
    EXPECT_EQ(t.Find(CRukString("shaper-1")) != nullptr, true);
    // Taken before the 40 Adds below, since each of them would end it.
    CRukUnivHash_New_KeyIsClass<CRukString, int>::iterator it(t);
    ASSERT_FALSE(it.IsEnd());
    EXPECT_EQ(it.Key().Text(), name.Text());
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(t.Add(CRukString(("n" + std::to_string(i)).c_str()), i), 0);
    EXPECT_EQ(*t.Find(CRukString("n39")), 39);
    EXPECT_EQ(*t.Find(name), 1);
    EXPECT_EQ(t.Remove(CRukString("n0")), 0);
    EXPECT_EQ(t.Find(CRukString("n0")), nullptr);
}
