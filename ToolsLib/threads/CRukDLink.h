// CRukDLink: the two-pointer link that lets an object stand in an intrusive list (CRukDList).
// An item gets its link either as a base class or as a member. A link is owned by whoever owns
// the list it stands in; it carries no lock.
#pragma once

class CRukDLink {
public:
    CRukDLink() : m_pNext(nullptr), m_pPrev(nullptr) {}
    // A copy of an item is in no list, whatever the original stands in.
    CRukDLink(const CRukDLink&) : m_pNext(nullptr), m_pPrev(nullptr) {}
    // Assigning an item keeps the target's own place in its list.
    CRukDLink& operator=(const CRukDLink&) { return *this; }

    // Whether the link stands in a list (a list head counts as linked to itself).
    bool IsLinked() const { return m_pNext != nullptr; }

    // Takes the link out of whatever list it stands in, without knowing the list; a link that
    // stands in no list is left alone. Caller serialises with the list's other users.
    void Unlink()
    {
        if (m_pNext == nullptr || m_pPrev == nullptr)
            return;
        m_pPrev->m_pNext = m_pNext;
        m_pNext->m_pPrev = m_pPrev;
        m_pNext = nullptr;
        m_pPrev = nullptr;
    }

// A list may outlive a link that stands in it for a while (an iterator registered on a table);
// the link takes itself out before it goes, which the compiler's dangling-pointer check cannot see.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    // Puts this (unlinked) link right after `at`. Caller serialises with the list's other users.
    void LinkAfter(CRukDLink* at)
    {
        m_pPrev = at;
        m_pNext = at->m_pNext;
        at->m_pNext->m_pPrev = this;
        at->m_pNext = this;
    }

    // Puts this (unlinked) link right before `at`. Caller serialises with the list's other users.
    void LinkBefore(CRukDLink* at)
    {
        m_pNext = at;
        m_pPrev = at->m_pPrev;
        at->m_pPrev->m_pNext = this;
        at->m_pPrev = this;
    }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

    // Next link in the list (the list head after the last item); null when unlinked.
    CRukDLink* m_pNext;
    // Previous link in the list (the list head before the first item); null when unlinked.
    CRukDLink* m_pPrev;
};
