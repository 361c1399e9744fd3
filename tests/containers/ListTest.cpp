// CRukDList / CRukDListAD: linking, unlinking, walking and what destruction does to the items.
#include "containers/CRukDList.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

// An item that counts how often items of its kind were destroyed.
struct Item : public CRukDLink {
    explicit Item(int v) : value(v) {}
    virtual ~Item() { ++destroyed; }
    int value;
    // Shared by the tests; those that read it set it to 0 first.
    static int destroyed;
};
int Item::destroyed = 0;

template <class List>
std::vector<int> Values(const List& list)
{
    std::vector<int> out;
    // Next gives null after the last item, not the head, so the loop ends although the links run
    // in a circle.
    for (Item* it = list.First(); it; it = list.Next(it))
        out.push_back(it->value);
    return out;
}

}  // namespace

TEST(DList, EmptyHeadPointsAtItself)
{
    CRukDList<Item> list;
    EXPECT_EQ(list.m_Head.m_pNext, &list.m_Head);
    EXPECT_EQ(list.m_Head.m_pPrev, &list.m_Head);
    EXPECT_EQ(list.m_AutoDelete, 0);
    EXPECT_TRUE(list.IsEmpty());
    // The head's link is not null here, so First and Last have to recognise the head and answer
    // null instead.
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);
    EXPECT_EQ(list.Count(), 0u);
    CRukDListAD<Item> owning;
    EXPECT_EQ(owning.m_AutoDelete, 1);
}

TEST(DList, AddAtEndLinksCircularlyInOrder)
{
    Item a(1), b(2), c(3);
    CRukDList<Item> list;
    list.AddAtEnd(&a);
    list.AddAtEnd(&b);
    list.AddAtEnd(&c);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(c.m_pNext, &list.m_Head);
    EXPECT_EQ(list.m_Head.m_pPrev, &c);
    EXPECT_EQ(a.m_pPrev, &list.m_Head);
    EXPECT_EQ(list.Last(), &c);
    EXPECT_EQ(list.Prev(&a), nullptr);
    EXPECT_EQ(list.Next(&c), nullptr);

    Item d(0), e(5);
    list.AddAtBegin(&d);
    list.InsertAfter(&c, &e);
    EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2, 3, 5}));
    Item f(4);
    list.InsertBefore(&e, &f);
    EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(list.Count(), 6u);
    // d, e and f are declared after the list and so are destroyed before it. Emptying the list
    // first keeps its links off destroyed items; RemoveFirst returns null once nothing is left.
    while (list.RemoveFirst()) {
    }
}

TEST(DList, UnlinkClearsTheLinkAndLeavesUnlinkedItemsAlone)
{
    Item a(1), b(2), c(3);
    CRukDList<Item> list;
    list.AddAtEnd(&a);
    list.AddAtEnd(&b);
    list.AddAtEnd(&c);
    // Unlink is static: it joins the item's two neighbours and needs no list.
    CRukDList<Item>::Unlink(&b);
    EXPECT_EQ(b.m_pNext, nullptr);
    EXPECT_EQ(b.m_pPrev, nullptr);
    EXPECT_FALSE(CRukDList<Item>::IsLinked(&b));
    EXPECT_EQ(Values(list), (std::vector<int>{1, 3}));
    CRukDList<Item>::Unlink(&b);  // not in a list: nothing happens
    EXPECT_EQ(Values(list), (std::vector<int>{1, 3}));
    CRukDList<Item>::Unlink(&a);
    CRukDList<Item>::Unlink(&c);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.m_Head.m_pNext, &list.m_Head);
    // A copied item is in no list.
    list.AddAtEnd(&a);
    // Copying the links as well would make the copy look linked while its neighbours still point
    // at a.
    Item copy(a);
    EXPECT_FALSE(CRukDList<Item>::IsLinked(&copy));
    list.RemoveFirst();
}

TEST(DList, DestructionWithoutAutoDeleteLeavesItemsIntact)
{
    Item::destroyed = 0;
    Item* a = new Item(1);
    Item* b = new Item(2);
    {
        CRukDList<Item> list;
        list.AddAtEnd(a);
        list.AddAtEnd(b);
    }
    EXPECT_EQ(Item::destroyed, 0);
    // The items are untouched: still chained to each other.
    EXPECT_EQ(a->m_pNext, b);
    // Only the links between the two items are read; the outer ones led to the head, which is
    // gone.
    EXPECT_EQ(b->m_pPrev, a);
    EXPECT_EQ(a->value, 1);
    delete a;
    delete b;
}

TEST(DList, AutoDeleteDisposesOfEachItemOnce)
{
    Item::destroyed = 0;
    {
        CRukDListAD<Item> list;
        for (int i = 0; i < 5; ++i)
            list.AddAtEnd(new Item(i));
    }
    EXPECT_EQ(Item::destroyed, 5);
}

namespace {

// A list whose disposal is its own: it records the items and deletes them.
struct RecordingList : public CRukDListAD<Item> {
    // DisposeAll has to run here: once the base destructor is reached, virtual calls no longer
    // arrive at this DisposeItem and disposed no longer exists.
    ~RecordingList() override { DisposeAll(); }
    void DisposeItem(Item* item) override
    {
        disposed.push_back(item->value);
        EXPECT_FALSE(IsLinked(item)) << "an item is unlinked before it is disposed of";
        delete item;
    }
    std::vector<int> disposed;
};

// An item that holds its link as a member.
struct Holder {
    explicit Holder(int v) : value(v) {}
    int value;
    CRukDLink link;
};
struct HolderTraits {
    static CRukDLink* ToLink(Holder* h) { return &h->link; }
    static Holder* ToItem(CRukDLink* l)
    {
        // Steps back from the link to the start of its Holder: with the link at offset 8, a link
        // at address 1008 belongs to the Holder at 1000.
        return reinterpret_cast<Holder*>(reinterpret_cast<char*>(l) - offsetof(Holder, link));
    }
};

}  // namespace

TEST(DList, OverriddenDisposalSeesItemsInOrder)
{
    Item::destroyed = 0;
    std::vector<int> disposed;
    {
        RecordingList list;
        for (int i = 0; i < 3; ++i)
            list.AddAtEnd(new Item(i));
        list.DisposeAll();
        // Copied out because the list's own record goes with it. Item 9, added later, is disposed
        // of by the destructor, so it raises destroyed to 4 but is missing here.
        disposed = list.disposed;
        list.AddAtEnd(new Item(9));
    }
    EXPECT_EQ(disposed, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Item::destroyed, 4);
}

TEST(DList, MemberLinksConvertThroughTraits)
{
    Holder x(1), y(2);
    CRukDList<Holder, HolderTraits> list;
    list.AddAtEnd(&x);
    list.AddAtEnd(&y);
    EXPECT_EQ(list.First(), &x);
    EXPECT_EQ(list.Next(&x), &y);
    EXPECT_EQ(list.Last()->value, 2);
    decltype(list)::Unlink(&x);
    EXPECT_EQ(list.First(), &y);
    EXPECT_EQ(x.link.m_pNext, nullptr);

    int target = 5;
    CRukDList<CRukDLink_pItem<int>> pointers;
    CRukDLink_pItem<int> item(&target);
    pointers.AddAtEnd(&item);
    EXPECT_EQ(*pointers.First()->m_pItem, 5);
    // item is declared after pointers and is destroyed first, so it is taken out before that
    // happens.
    pointers.RemoveFirst();
    list.RemoveFirst();
}
