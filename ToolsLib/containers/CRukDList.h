// CRukDList<T>: an intrusive, circular, doubly linked list whose items carry their own CRukDLink;
// CRukDListAD<T>: the variant that owns its items and disposes of them when it is destroyed.
// The list takes no lock: its owner serialises every use.
//
// By default an item derives from CRukDLink (the link is the item's base class). An item that
// holds its link elsewhere supplies a Traits class with
//     static CRukDLink* ToLink(T* item);
//     static T* ToItem(CRukDLink* link);
// A common way to do that is a member of a small link type with a pointer back to its owner
// (CRukDLink_pItem below), listed as the item type itself.
#pragma once

#include "threads/CRukDLink.h"

#include <cstddef>
#include <cstdint>

// Link <-> item conversion for items that derive from CRukDLink.
template <class T>
struct CRukDLinkBaseTraits {
    static CRukDLink* ToLink(T* item) { return static_cast<CRukDLink*>(item); }
    static T* ToItem(CRukDLink* link) { return static_cast<T*>(link); }
};

// A list item that only points at another object, for objects that stand in several lists or
// that cannot derive from CRukDLink. The list does not own the pointed-at object.
template <class T>
struct CRukDLink_pItem : public CRukDLink {
    explicit CRukDLink_pItem(T* item = nullptr) : m_pItem(item) {}
    // The object this item stands for; set by the item's creator.
    T* m_pItem;
};

template <class T, class Traits = CRukDLinkBaseTraits<T>>
class CRukDList {
public:
    CRukDList() : m_AutoDelete(0)
    {
        m_Head.m_pNext = &m_Head;
        m_Head.m_pPrev = &m_Head;
    }
    CRukDList(const CRukDList&) = delete;
    CRukDList& operator=(const CRukDList&) = delete;

    // With auto-delete set, unlinks every item and hands it to DisposeItem; otherwise leaves
    // the items as they are (still pointing at each other and at the dead head: their owner
    // must not Unlink them afterwards). A derived list that overrides DisposeItem calls
    // DisposeAll in its own destructor, since a base destructor only reaches the base version.
    virtual ~CRukDList()
    {
        if (m_AutoDelete)
            DisposeAll();
    }

    // Disposes of one item taken out of the list; by default deletes it (through its virtual
    // destructor when it has one).
    virtual void DisposeItem(T* item) { delete item; }

    // Appends an unlinked item at the end.
    void AddAtEnd(T* item) { Traits::ToLink(item)->LinkBefore(&m_Head); }
    // Puts an unlinked item at the front.
    void AddAtBegin(T* item) { Traits::ToLink(item)->LinkAfter(&m_Head); }
    // Puts an unlinked item right before `pos`, which stands in this list.
    void InsertBefore(T* pos, T* item) { Traits::ToLink(item)->LinkBefore(Traits::ToLink(pos)); }
    // Puts an unlinked item right after `pos`, which stands in this list.
    void InsertAfter(T* pos, T* item) { Traits::ToLink(item)->LinkAfter(Traits::ToLink(pos)); }

    // Takes an item out of whatever list it stands in; an unlinked item is left alone.
    static void Unlink(T* item) { Traits::ToLink(item)->Unlink(); }
    // Whether an item stands in a list.
    static bool IsLinked(const T* item) { return Traits::ToLink(const_cast<T*>(item))->IsLinked(); }

    bool IsEmpty() const { return m_Head.m_pNext == &m_Head; }
    // First item, or null when the list is empty.
    T* First() const { return ItemOf(m_Head.m_pNext); }
    // Last item, or null when the list is empty.
    T* Last() const { return ItemOf(m_Head.m_pPrev); }
    // Item after `item`, or null at the end.
    T* Next(T* item) const { return ItemOf(Traits::ToLink(item)->m_pNext); }
    // Item before `item`, or null at the front.
    T* Prev(T* item) const { return ItemOf(Traits::ToLink(item)->m_pPrev); }

    // Unlinks and returns the first item, or null when the list is empty.
    T* RemoveFirst()
    {
        T* item = First();
        if (item)
            Unlink(item);
        return item;
    }

    // Number of items; walks the list.
    size_t Count() const
    {
        size_t n = 0;
        for (const CRukDLink* l = m_Head.m_pNext; l && l != &m_Head; l = l->m_pNext)
            ++n;
        return n;
    }

    // Unlinks the items one by one from the front and hands each to DisposeItem.
    void DisposeAll()
    {
        while (T* item = RemoveFirst())
            DisposeItem(item);
    }

    // The sentinel: both pointers point at itself when the list is empty. Owner's thread.
    CRukDLink m_Head;
    // 1 when the list owns its items and disposes of them on destruction, else 0. Set once by
    // the constructor.
    int32_t m_AutoDelete;

protected:
    T* ItemOf(CRukDLink* link) const { return (link == nullptr || link == &m_Head) ? nullptr : Traits::ToItem(link); }
};

template <class T, class Traits = CRukDLinkBaseTraits<T>>
class CRukDListAD : public CRukDList<T, Traits> {
public:
    CRukDListAD() { this->m_AutoDelete = 1; }
};
