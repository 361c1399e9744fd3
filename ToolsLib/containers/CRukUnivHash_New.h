// CRukUnivHash_New<K,V>: a chained hash table with a fixed number of buckets per generation.
// When it is full it grows by doubling into a fresh table made by CreateLike, moving its nodes
// over without allocating; nodes come from a CRukNodePool shared along the growth chain.
// Iterators register on the table and survive removals; any Add ends them.
// CRukUnivHash_New_KeyIsClass<K,V> is the variant for keys of class type.
// No lock: the owner serialises every use of a table and its iterators.
//
// Keys: pointers hash as the low 32 bits XOR the high 32 bits of the address, 32-bit integers as
// themselves, class keys through their own `Hash()` (a const member returning the hash); class
// keys compare with `IsEqual(other)` when they have it, else with ==. A node holds a copy of the
// key (for a reference-counted string, one more reference to the caller's body).
#pragma once

#include "containers/CRukDList.h"
#include "containers/CRukNodePool.h"
#include "containers/CRukPtr.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// Hashing and comparison of a key type; specialise for a key type with needs of its own.
template <class K, class Enable = void>
struct CRukHashKeyOps;

template <class K>
struct CRukHashKeyOps<K, typename std::enable_if<std::is_pointer<K>::value>::type> {
    static uint32_t Hash(const K& key)
    {
        uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
        return static_cast<uint32_t>(v) ^ static_cast<uint32_t>(v >> 32);
    }
    static bool Equal(const K& a, const K& b) { return a == b; }
};

template <class K>
struct CRukHashKeyOps<K, typename std::enable_if<std::is_integral<K>::value || std::is_enum<K>::value>::type> {
    static uint32_t Hash(const K& key)
    {
        uint64_t v = static_cast<uint64_t>(key);
        return sizeof(K) <= 4 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(v) ^ static_cast<uint32_t>(v >> 32);
    }
    static bool Equal(const K& a, const K& b) { return a == b; }
};

// Detects `a.IsEqual(b)` on a class key.
template <class K, class = void>
struct CRukHasIsEqual : std::false_type {
};
template <class K>
struct CRukHasIsEqual<K, decltype(void(std::declval<const K&>().IsEqual(std::declval<const K&>())))> : std::true_type {
};

template <class K>
struct CRukHashKeyOps<K, typename std::enable_if<std::is_class<K>::value>::type> {
    static uint32_t Hash(const K& key) { return static_cast<uint32_t>(key.Hash()); }
    static bool Equal(const K& a, const K& b) { return EqualImpl(a, b, CRukHasIsEqual<K>()); }

private:
    static bool EqualImpl(const K& a, const K& b, std::true_type) { return a.IsEqual(b); }
    static bool EqualImpl(const K& a, const K& b, std::false_type) { return a == b; }
};

template <class K, class V>
class CRukUnivHash_New {
public:
    // One entry: the chain link, the key, the value. Lives in a node of the pool.
    struct Node {
        Node(const K& key, const V& value) : m_pNext(nullptr), m_Key(key), m_Value(value) {}
        // Next node of the bucket's chain; null at its end.
        Node* m_pNext;
        K m_Key;
        V m_Value;
    };
    typedef CRukNodePool<Node> Pool;

    // Walks a table bucket by bucket. Registered in the table's iterator list while it walks, so
    // that a removal can move it on and an Add or the table's end can detach it. Same thread as
    // the table.
    class iterator : public CRukDLink {
    public:
        // An ended iterator.
        iterator() : m_pTable(nullptr), m_pNode(nullptr), m_Bucket(0), m_Moved(0) {}
        // Starts on `table`.
        explicit iterator(CRukUnivHash_New& table) : iterator() { Start(table); }
        // A copy walks on from the same place, registered on the same table.
        iterator(const iterator& other) : iterator() { CopyFrom(other); }
        iterator& operator=(const iterator& other)
        {
            if (this != &other) {
                Detach();
                CopyFrom(other);
            }
            return *this;
        }
        ~iterator() { Detach(); }

        // Restarts on the first entry of `table` (ended at once when the table is empty).
        void Start(CRukUnivHash_New& table)
        {
            Detach();
            if (table.m_State != 0)
                return;
            for (uint64_t b = 0; b < table.m_BucketCount; ++b) {
                if (table.m_ppBuckets[b]) {
                    m_pTable = &table;
                    m_Bucket = b;
                    m_pNode = table.m_ppBuckets[b];
                    m_Moved = 0;
                    table.m_Iterators.AddAtBegin(this);
                    return;
                }
            }
        }

        // Moves to the next entry; after a removal has already moved it on, stays once.
        void Next()
        {
            if (m_pTable == nullptr)
                return;
            if (m_Moved) {
                m_Moved = 0;
                return;
            }
            Step();
        }
        iterator& operator++()
        {
            Next();
            return *this;
        }

        // Whether the walk has ended (or the iterator was detached).
        bool IsEnd() const { return m_pTable == nullptr; }
        explicit operator bool() const { return m_pTable != nullptr; }

        // The current entry; only while not ended.
        const K& Key() const { return m_pNode->m_Key; }
        V& Value() const { return m_pNode->m_Value; }

        // Ends the walk and leaves the table's iterator list.
        void Detach()
        {
            Unlink();
            m_pTable = nullptr;
            m_pNode = nullptr;
            m_Moved = 0;
        }

    private:
        friend class CRukUnivHash_New;

        void CopyFrom(const iterator& other)
        {
            if (other.m_pTable == nullptr)
                return;
            m_pTable = other.m_pTable;
            m_pNode = other.m_pNode;
            m_Bucket = other.m_Bucket;
            m_Moved = other.m_Moved;
            m_pTable->m_Iterators.AddAtBegin(this);
        }

        // Goes to the following node, in this chain or the next non-empty bucket; detaches
        // when there is none.
        void Step()
        {
            m_pNode = m_pNode->m_pNext;
            if (m_pNode)
                return;
            for (uint64_t b = m_Bucket + 1; b < m_pTable->m_BucketCount; ++b) {
                if (m_pTable->m_ppBuckets[b]) {
                    m_Bucket = b;
                    m_pNode = m_pTable->m_ppBuckets[b];
                    return;
                }
            }
            Detach();
        }

        // The table walked; null when ended or detached.
        CRukUnivHash_New* m_pTable;
        // The node the iterator stands on.
        Node* m_pNode;
        // Index of the bucket whose chain holds the current node.
        uint64_t m_Bucket;
        // 1 when a removal already moved the iterator on, so the next advance stays.
        uint8_t m_Moved;
    };

    // A table for `capacity` entries (capacity 0 or 1: no buckets until the first Add). Its
    // nodes come from the pool of `shareWith` when given, else from a new pool (lock mode -1)
    // prefilled with enough nodes for the capacity.
    explicit CRukUnivHash_New(uint64_t capacity = 16, CRukUnivHash_New* shareWith = nullptr)
        : m_pPool(nullptr), m_Capacity(0), m_Count(0), m_BucketCount(0), m_ppBuckets(nullptr), m_State(-1)
    {
        if (capacity > 1) {
            m_Capacity = capacity;
            uint64_t buckets = capacity + capacity / 10;
            if (buckets < capacity || buckets > kMaxBuckets)
                buckets = kMaxBuckets;
            m_BucketCount = buckets;
        }
        if (m_Capacity != 0) {
            size_t bytes = static_cast<size_t>(m_BucketCount) * sizeof(Node*);
            m_ppBuckets = static_cast<Node**>(::operator new[](bytes, std::nothrow));
            if (m_ppBuckets)
                std::memset(m_ppBuckets, 0, bytes);
            m_State = m_ppBuckets ? 0 : 1;
        }
        if (shareWith) {
            m_pPool = shareWith->m_pPool;
        } else {
            m_pPool = Pool::Create(-1);
        }
        if (m_pPool == nullptr) {
            m_State = 1;
            return;
        }
        Pool::AddRef(m_pPool);
        if (shareWith == nullptr && m_State <= 0 && !m_pPool->Prefill(m_Capacity))
            m_State = 1;
    }

    CRukUnivHash_New(const CRukUnivHash_New&) = delete;
    CRukUnivHash_New& operator=(const CRukUnivHash_New&) = delete;

    // The hash of a key; a derived table may hash differently (and then overrides CreateLike).
    virtual uint32_t HashKey(const K& key) const { return CRukHashKeyOps<K>::Hash(key); }

    // Exchanges contents (capacity, count, buckets, pool, state) with `other`; each registered
    // iterator moves along with the contents it walks.
    virtual void Swap(CRukUnivHash_New& other)
    {
        std::swap(m_Capacity, other.m_Capacity);
        std::swap(m_Count, other.m_Count);
        std::swap(m_BucketCount, other.m_BucketCount);
        std::swap(m_ppBuckets, other.m_ppBuckets);
        std::swap(m_pPool, other.m_pPool);
        std::swap(m_State, other.m_State);
        CRukDList<iterator> mine;
        while (iterator* it = m_Iterators.RemoveFirst())
            mine.AddAtEnd(it);
        while (iterator* it = other.m_Iterators.RemoveFirst()) {
            it->m_pTable = this;
            m_Iterators.AddAtEnd(it);
        }
        while (iterator* it = mine.RemoveFirst()) {
            it->m_pTable = &other;
            other.m_Iterators.AddAtEnd(it);
        }
    }

    // A new empty table of the same dynamic type for `capacity` entries sharing the pool of
    // `shareWith`; null when it cannot be allocated.
    virtual CRukUnivHash_New* CreateLike(uint64_t capacity, CRukUnivHash_New* shareWith) const
    {
        return new (std::nothrow) CRukUnivHash_New(capacity, shareWith);
    }

    // Detaches every iterator, gives every node back, drops the table's pool reference.
    virtual ~CRukUnivHash_New()
    {
        DetachIterators();
        for (uint64_t b = 0; b < m_BucketCount && m_ppBuckets; ++b) {
            Node* node = m_ppBuckets[b];
            while (node) {
                Node* next = node->m_pNext;
                Pool::DeleteNode(m_pPool, node);
                node = next;
            }
        }
        ::operator delete[](m_ppBuckets);
        m_ppBuckets = nullptr;
        m_Count = 0;
        Pool::Release(m_pPool);
        m_State = 2;
    }

    // Hook for derived tables; does nothing.
    virtual void OnIdle() {}

    // Adds an entry. Mode 0 adds only when the key is absent; mode 1 also overwrites the value
    // of a present key. Returns 0 (done), 1 (key present, mode 0) or 2 (failed; table
    // unchanged). Ends every iteration in progress.
    int Add(const K& key, const V& value, int mode = 0) { return AddNode(key, value, mode, nullptr); }

    // The value stored for `key`, or null when absent (or the table is not ready).
    V* Find(const K& key)
    {
        Node* node = FindNode(key, nullptr);
        return node ? &node->m_Value : nullptr;
    }
    const V* Find(const K& key) const { return const_cast<CRukUnivHash_New*>(this)->Find(key); }

    // Removes the entry of `key`, handing its value back through `value` when given. Returns 0
    // when removed, 1 when absent or the table is not ready. Iterators standing on the entry
    // move on to the next one.
    int Remove(const K& key, V* value = nullptr)
    {
        Node* prev = nullptr;
        Node* node = FindNode(key, &prev);
        if (node == nullptr)
            return 1;
        for (iterator* it = m_Iterators.First(); it;) {
            iterator* following = m_Iterators.Next(it);
            if (it->m_pNode == node) {
                it->Step();  // may detach it
                if (it->m_pTable)
                    it->m_Moved = 1;
            }
            it = following;
        }
        if (prev)
            prev->m_pNext = node->m_pNext;
        else
            m_ppBuckets[BucketOf(node->m_Key)] = node->m_pNext;
        --m_Count;
        if (value)
            *value = node->m_Value;
        Pool::DeleteNode(m_pPool, node);
        return 0;
    }

    // Observers.
    uint64_t Count() const { return m_Count; }
    uint64_t Capacity() const { return m_Capacity; }
    uint64_t BucketCount() const { return m_BucketCount; }
    // 0 ready; -1 no bucket array yet; 1 broken (an allocation failed); 2 destroyed.
    int8_t State() const { return m_State; }
    Pool* GetPool() const { return m_pPool; }
    // Number of iterators registered on the table.
    size_t IteratorCount() const { return m_Iterators.Count(); }

protected:
    static const uint64_t kMaxBuckets = 0x0FFFFFFFFFFFFFFFull;

    uint64_t BucketOf(const K& key) const { return HashKey(key) % m_BucketCount; }

    // The node of `key` (and the node before it in its chain), or null.
    Node* FindNode(const K& key, Node** prevOut)
    {
        if (m_State != 0 || m_Count == 0)
            return nullptr;
        Node* prev = nullptr;
        for (Node* node = m_ppBuckets[BucketOf(key)]; node; prev = node, node = node->m_pNext) {
            if (CRukHashKeyOps<K>::Equal(node->m_Key, key)) {
                if (prevOut)
                    *prevOut = prev;
                return node;
            }
        }
        return nullptr;
    }

    void DetachIterators()
    {
        while (iterator* it = m_Iterators.First())
            it->Detach();
    }

    // Gives a spare node that was not used back to the pool.
    void DropSpare(Node* spare)
    {
        if (spare)
            Pool::DeleteNode(m_pPool, spare);
    }

    // Add with a spare node that already holds the key (a node moving in from the previous
    // generation); the spare is used instead of a new node, or given back when not needed.
    int AddNode(const K& key, const V& value, int mode, Node* spare)
    {
        DetachIterators();
        if (m_State > 0) {
            DropSpare(spare);
            return 2;
        }
        if (m_State == 0) {
            uint64_t bucket = BucketOf(key);
            Node* prev = nullptr;
            uint64_t steps = m_Count + 1;
            for (Node* node = m_ppBuckets[bucket]; node; prev = node, node = node->m_pNext) {
                if (--steps == 0 || node->m_pNext == node) {
                    // The chain is longer than the table or loops on itself: it is corrupt.
                    if (g_ThrowOnAllocError)
                        throw RukAllocErrorText;
                    if (spare != node)
                        DropSpare(spare);
                    return 2;
                }
                if (!CRukHashKeyOps<K>::Equal(node->m_Key, key))
                    continue;
                if (mode == 0) {
                    if (spare != node)
                        DropSpare(spare);
                    return 1;
                }
                if (spare == nullptr || spare == node || !CRukHashKeyOps<K>::Equal(spare->m_Key, key)) {
                    node->m_Value = value;
                    if (spare != node)
                        DropSpare(spare);
                    return 0;
                }
                // The spare, holding the same key, takes the found node's place.
                spare->m_Value = value;
                spare->m_pNext = node->m_pNext;
                if (prev)
                    prev->m_pNext = spare;
                else
                    m_ppBuckets[bucket] = spare;
                for (iterator* it = m_Iterators.First(); it; it = m_Iterators.Next(it)) {
                    if (it->m_pNode == node)
                        it->m_pNode = spare;
                }
                Pool::DeleteNode(m_pPool, node);
                return 0;
            }
            if (m_Count < m_Capacity) {
                Node* node;
                if (spare && CRukHashKeyOps<K>::Equal(spare->m_Key, key)) {
                    node = spare;
                    if (&value != &node->m_Value)
                        node->m_Value = value;
                } else {
                    DropSpare(spare);
                    node = Pool::NewNode(m_pPool, key, value);
                    if (node == nullptr)
                        return 2;
                }
                node->m_pNext = m_ppBuckets[bucket];
                m_ppBuckets[bucket] = node;
                ++m_Count;
                return 0;
            }
        }
        return Grow(key, value, mode, spare);
    }

    // The table is full: moves every node into a table of twice the capacity (at least 2) that
    // shares the pool, adds the entry there and takes the new generation over by Swap.
    int Grow(const K& key, const V& value, int mode, Node* spare)
    {
        uint64_t capacity = m_Capacity * 2;
        if (capacity < 2 || capacity < m_Capacity)
            capacity = m_Capacity < 2 ? 2 : m_Capacity;
        CRukUnivHash_New* next = CreateLike(capacity, this);
        if (next == nullptr || next->m_State > 0 || next->m_Capacity <= m_Count) {
            delete next;
            DropSpare(spare);
            return 2;
        }
        for (uint64_t b = 0; b < m_BucketCount; ++b) {
            Node* node = m_ppBuckets[b];
            m_ppBuckets[b] = nullptr;
            while (node) {
                Node* following = node->m_pNext;
                node->m_pNext = nullptr;
                next->AddNode(node->m_Key, node->m_Value, 0, node);
                node = following;
            }
        }
        m_Count = 0;
        int result = next->AddNode(key, value, mode, spare);
        Swap(*next);
        delete next;
        return result;
    }

    // Supplies this table's nodes; shared along the growth chain. Null when it could not be made.
    Pool* m_pPool;
    // Most entries held before the table grows.
    uint64_t m_Capacity;
    // Entries held.
    uint64_t m_Count;
    // Number of chains; capacity + capacity / 10.
    uint64_t m_BucketCount;
    // Heads of the chains (null for an empty bucket); null while the state is -1.
    Node** m_ppBuckets;
    // 0 ready; -1 no bucket array yet; 1 broken; 2 destroyed.
    int8_t m_State;
    // Iterators walking this table; the list does not own them.
    CRukDList<iterator> m_Iterators;
};

template <class K, class V>
class CRukUnivHash_New_KeyIsClass : public CRukUnivHash_New<K, V> {
    typedef CRukUnivHash_New<K, V> Base;

public:
    explicit CRukUnivHash_New_KeyIsClass(uint64_t capacity = 16, Base* shareWith = nullptr) : Base(capacity, shareWith)
    {
    }

    Base* CreateLike(uint64_t capacity, Base* shareWith) const override
    {
        return new (std::nothrow) CRukUnivHash_New_KeyIsClass(capacity, shareWith);
    }
};
