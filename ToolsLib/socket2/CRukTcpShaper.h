// CRukTcpShaper: a node of the traffic shaper's tree. Each tick the shaper thread shares a
// node's budget (m_MaxSpeed bytes per tick) among its children and its attached connection
// limiters by weight, keeps its byte counts per tick, per second and for the last second, and
// once a second records its traffic in four statistics rings (1 s, 1 min, 1 h, 1 day).
// A node is known to its parent by name (m_Type 0) or by user id.
// Thread rule: every use holds the process-wide socket lock (the shaper thread's tick, the
// construction and teardown of the tree, a limiter's questions and its teardown).
#pragma once

#include "containers/CRukDList.h"
#include "containers/CRukPtr.h"
#include "containers/CRukUnivHash_New.h"
#include "socket2/CRukConnectionInTimeCharacteristics.h"
#include "socket2/CRukTcpLLShaper.h"
#include "text/CRukString.h"
#include "threads/CRukDLink.h"

#include <cstdint>

// a + b, held within the 32-bit range.
inline int32_t RukAddClamped(int32_t a, int64_t b)
{
    int64_t sum = (int64_t)a + b;
    return sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : (int32_t)sum);
}

// The link (base class) places a root node in the shaper thread's root list.
class CRukTcpShaper : public CRukDLink {
public:
    // A node's link in its parent's list of children; knows its node.
    struct L : public CRukDLink {
        CRukTcpShaper* m_pSelf;
    };
    // A rule attached to a node (none in this program); the node owns and deletes it.
    class Condition : public CRukDLink {
    public:
        virtual ~Condition() {}
    };

    // Number of statistics rings and the samples each keeps (1 s, 60 s, 3600 s, 86400 s).
    static const int kScales = 4;

    // A node without parent. `maxSpeed` is in bytes per second, negative for none; the budget
    // of a tick is a fifth of it (at least 1). Without all four statistics rings the node keeps
    // none.
    CRukTcpShaper(const CRukString& name, double weight, int32_t maxSpeed);
    // Leaves the parent, releases its children and connections, frees the rings and conditions.
    ~CRukTcpShaper();

    CRukTcpShaper(const CRukTcpShaper&) = delete;
    CRukTcpShaper& operator=(const CRukTcpShaper&) = delete;

    // Makes `child` a child of this node, entered by name (m_Type 0) or by user id. False when
    // the child already has a parent or its name or id is taken here.
    bool AddChild(CRukTcpShaper* child);
    // Takes `child` out of this node; false when it is not a child of this node.
    bool RemoveChild(CRukTcpShaper* child);
    // The child entered under `name` (or user id), or null.
    CRukTcpShaper* FindChild(const CRukString& name);
    CRukTcpShaper* FindChild(int32_t userId);

    // Puts a detached limiter under this node; false when it is attached elsewhere already.
    bool AttachConnection(CRukTcpLLShaper* connection);
    // Takes an attached limiter out of this node; it then limits nothing.
    void DetachConnection(CRukTcpLLShaper* connection);

    // The tick's budget pass for this node, a child of a root: resets the root's shares, shares
    // this node's ceiling out over its subtree and sets the connections' allowances.
    void Distribute();
    // The tick's bookkeeping for this node and its subtree: byte counts, bank, statistics on a
    // second tick, notices to the sockets of nodes with conditions.
    void Bookkeeping(bool secondTick, int32_t second);
    // Appends the attached limiters of this subtree (this node's first, then its children's).
    void CollectConnections(CRukPtrAE<CRukTcpLLShaper*>& list, uint64_t& count);
    // Books bytes that passed through a connection of this node: here and at every ancestor.
    void ChargeBytes(int32_t count);

    CRukTcpShaper* Parent() const { return m_Shaper; }
    bool IsRoot() const { return m_Shaper == nullptr; }
    CRukConnectionInTimeCharacteristics* Stats(int scale) const { return m_pStats[scale]; }
    CRukDList<L>& Children() { return m_Children; }
    CRukDList<CRukTcpLLShaper>& Connections() { return m_Connections; }
    CRukDListAD<Condition>& Conditions() { return m_Conditions; }
    // Number of children (walks the list).
    size_t ChildCount() const { return m_Children.Count(); }

    // 0: known to the parent by name; otherwise by user id.
    int32_t m_Type;
    // The user id; -3 at construction.
    int32_t m_UserId;
    CRukString m_Name;

private:
    CRukUnivHash_New<int, CRukTcpShaper*> m_ById;
    CRukUnivHash_New_KeyIsClass<CRukString, CRukTcpShaper*> m_ByName;

public:
    // Budget per tick: the maximum speed / 5, at least 1.
    int32_t m_MaxSpeed;
    // Bytes the node may still move in this tick; negative after an overrun, which the next
    // ticks pay back.
    int32_t m_Bank;
    // Share weight among the siblings.
    double m_Weight;
    // Two budgets kept for callers that plan ahead; both start at m_MaxSpeed.
    int32_t m_Budget1;
    int32_t m_Budget2;
    // Bytes in this tick, in this second, in the last second.
    int32_t m_BytesThisTick;
    int32_t m_BytesThisSecond;
    int32_t m_BytesLastSecond;
    // Starts at m_MaxSpeed.
    double m_BudgetD;
    // The distribution's working values: what is being shared out here, what the subtree holds
    // already, the ceiling of this tick; the flags say "takes no more" and "done".
    double m_Available;
    double m_Reserved;
    double m_Max;
    uint8_t m_bFullFilled;
    uint8_t m_bFinished;
    // Attached connections here; connections in the subtree (here included); children whose
    // subtree has connections.
    int32_t m_ConnectionCount;
    int32_t m_SubtreeConnectionCount;
    int32_t m_ChildrenWithConnections;

private:
    // Recomputes the connection counts from this node up to its root.
    void RecountUpwards();
    // Clears the distribution values of this subtree (pass 0).
    void ResetShares();
    // Shares this node's available budget out to its children and connections that take more,
    // then does the same in every child; returns the number of takers that became full.
    int ShareOut();
    // Gives the available budget of nodes that could not pass it on back to their parents;
    // returns the number of nodes that did.
    int GiveBack();
    // The connection passes that end the three rounds: 3 and 4 (copy, return), 5 and 6 (copy,
    // round), 7 (finish). Children first, then this node's connections.
    void ConnectionPass(int pass);
    // The subtree's taker loop of one round.
    void SettleRound();

    // The parent; null for a root.
    CRukTcpShaper* m_Shaper;
    // This node's link in its parent's child list.
    L m_ChildLink;
    // Statistics rings (1 s, 60 s, 3600 s, 86400 s); all null when any could not be built.
    CRukConnectionInTimeCharacteristics* m_pStats[kScales];
    CRukDList<L> m_Children;
    CRukDList<CRukTcpLLShaper> m_Connections;
    CRukDListAD<Condition> m_Conditions;
};
