#include "socket2/CRukTcpShaper.h"

#include "platform/plat.h"
#include "socket2/CRukTcpSocket.h"

#include <cmath>
#include <new>

namespace {

// Samples kept by the four statistics rings.
const int32_t kRingSamples[CRukTcpShaper::kScales] = {120, 120, 120, 183};

// Amounts below this count as nothing left to share.
const double kEpsilon = 0.0001;
const double kNoCeiling = 2147483647.0;

// The budget of one tick for a speed in bytes per second (negative: none): a fifth, at least 1.
int32_t TickBudget(int32_t maxSpeed)
{
    int32_t perTick = (maxSpeed < 0 ? 2147483647 : maxSpeed) / 5;
    return perTick < 1 ? 1 : perTick;
}

}  // namespace

CRukTcpShaper::CRukTcpShaper(const CRukString& name, double weight, int32_t maxSpeed)
    : m_Type(0),
      m_UserId(-3),
      m_Name(name),
      m_ById(16),
      m_ByName(16),
      m_MaxSpeed(TickBudget(maxSpeed)),
      m_Bank(m_MaxSpeed),
      m_Weight(weight),
      m_Budget1(m_MaxSpeed),
      m_Budget2(m_MaxSpeed),
      m_BytesThisTick(0),
      m_BytesThisSecond(0),
      m_BytesLastSecond(0),
      m_BudgetD(m_MaxSpeed),
      m_Available(0.0),
      m_Reserved(0.0),
      m_Max(0.0),
      m_bFullFilled(0),
      m_bFinished(0),
      m_ConnectionCount(0),
      m_SubtreeConnectionCount(0),
      m_ChildrenWithConnections(0),
      m_Shaper(nullptr)
{
    m_ChildLink.m_pSelf = this;
    bool complete = true;
    for (int i = 0; i < kScales; ++i) {
        m_pStats[i] = new (std::nothrow) CRukConnectionInTimeCharacteristics(
            kRingSamples[i], CRukConnectionInTimeCharacteristics::kScaleSeconds[i], 0);
        if (m_pStats[i] == nullptr || !m_pStats[i]->IsValid())
            complete = false;
    }
    if (!complete) {
        for (CRukConnectionInTimeCharacteristics*& ring : m_pStats) {
            delete ring;
            ring = nullptr;
        }
    }
}

CRukTcpShaper::~CRukTcpShaper()
{
    if (m_Shaper != nullptr)
        m_Shaper->RemoveChild(this);
    // Children and connections that are still here lose their parent rather than point at a
    // node that is gone.
    while (L* link = m_Children.RemoveFirst())
        link->m_pSelf->m_Shaper = nullptr;
    while (CRukTcpLLShaper* connection = m_Connections.First())
        DetachConnection(connection);
    for (CRukConnectionInTimeCharacteristics*& ring : m_pStats) {
        delete ring;
        ring = nullptr;
    }
    m_Conditions.DisposeAll();
}

bool CRukTcpShaper::AddChild(CRukTcpShaper* child)
{
    if (child == nullptr || child->m_Shaper != nullptr)
        return false;
    // A node cannot become its own descendant: the tree walks would never end.
    for (CRukTcpShaper* n = this; n != nullptr; n = n->m_Shaper) {
        if (n == child)
            return false;
    }
    child->m_Shaper = this;
    m_Children.AddAtEnd(&child->m_ChildLink);
    int entered = child->m_Type == 0 ? m_ByName.Add(child->m_Name, child, 0) : m_ById.Add(child->m_UserId, child, 0);
    if (entered != 0) {
        CRukDList<L>::Unlink(&child->m_ChildLink);
        child->m_Shaper = nullptr;
        return false;
    }
    RecountUpwards();
    return true;
}

bool CRukTcpShaper::RemoveChild(CRukTcpShaper* child)
{
    if (child == nullptr || child->m_Shaper != this)
        return false;
    CRukDList<L>::Unlink(&child->m_ChildLink);
    if (child->m_Type == 0)
        m_ByName.Remove(child->m_Name);
    else
        m_ById.Remove(child->m_UserId);
    child->m_Shaper = nullptr;
    RecountUpwards();
    return true;
}

CRukTcpShaper* CRukTcpShaper::FindChild(const CRukString& name)
{
    CRukTcpShaper** found = m_ByName.Find(name);
    return found ? *found : nullptr;
}

CRukTcpShaper* CRukTcpShaper::FindChild(int32_t userId)
{
    CRukTcpShaper** found = m_ById.Find(userId);
    return found ? *found : nullptr;
}

bool CRukTcpShaper::AttachConnection(CRukTcpLLShaper* connection)
{
    if (connection == nullptr || connection->m_Shaper != nullptr)
        return false;
    connection->SetShaper(this);
    m_Connections.AddAtEnd(connection);
    ++m_ConnectionCount;
    // The first allowance comes with the next tick; until then the connection waits.
    connection->m_Allowance = 0;
    connection->m_LastGrant = 0;
    connection->m_Carry = 0.0;
    connection->m_bLimited = 1;
    RecountUpwards();
    return true;
}

void CRukTcpShaper::DetachConnection(CRukTcpLLShaper* connection)
{
    if (connection == nullptr || connection->m_Shaper != this)
        return;
    CRukDList<CRukTcpLLShaper>::Unlink(connection);
    connection->SetShaper(nullptr);
    connection->m_Allowance = 2147483647;
    --m_ConnectionCount;
    RecountUpwards();
    // A registry waiting on the limiter looks again and finds it unlimited.
    plat::SetEvent(connection->GetEvent());
}

void CRukTcpShaper::RecountUpwards()
{
    for (CRukTcpShaper* n = this; n != nullptr; n = n->m_Shaper) {
        int32_t subtree = n->m_ConnectionCount;
        int32_t with = 0;
        for (L* link = n->m_Children.First(); link != nullptr; link = n->m_Children.Next(link)) {
            int32_t below = link->m_pSelf->m_SubtreeConnectionCount;
            subtree += below;
            if (below > 0)
                ++with;
        }
        n->m_SubtreeConnectionCount = subtree;
        n->m_ChildrenWithConnections = with;
    }
}

void CRukTcpShaper::ChargeBytes(int32_t count)
{
    for (CRukTcpShaper* n = this; n != nullptr; n = n->m_Shaper) {
        n->m_BytesThisTick = RukAddClamped(n->m_BytesThisTick, count);
        n->m_Bank = RukAddClamped(n->m_Bank, -(int64_t)count);
    }
}

// ---- Distribution -----------------------------------------------------------------------------
//
// Every taker (child node or connection) holds `available` (handed to it and not yet passed on)
// and `reserved` (passed on further down, or kept by a connection). A taker never holds more
// than its ceiling m_Max in all; one that reaches it is full and takes no more in this tick.

void CRukTcpShaper::Distribute()
{
    if (m_Shaper != nullptr) {
        m_Shaper->m_Available = 0.0;
        m_Shaper->m_Reserved = 0.0;
        m_Shaper->m_Max = kNoCeiling;
        m_Shaper->m_bFullFilled = 0;
        m_Shaper->m_bFinished = 0;
    }
    ResetShares();
    m_Available = m_Max;
    SettleRound();
    ConnectionPass(3);
    ConnectionPass(4);
    SettleRound();
    ConnectionPass(5);
    ConnectionPass(6);
    SettleRound();
    ConnectionPass(7);
}

void CRukTcpShaper::SettleRound()
{
    // Every counted change makes one taker full or sends one node's rest back to its parent for
    // good, so the loop ends after at most as many changes as the subtree has takers.
    for (;;) {
        int shareChanges = 0;
        int changes;
        do {
            changes = ShareOut();
            shareChanges += changes;
        } while (changes != 0);
        int givenBack = GiveBack();
        if (givenBack == 0 && !(m_Available > kEpsilon && shareChanges != 0))
            break;
    }
}

void CRukTcpShaper::ResetShares()
{
    m_Available = 0.0;
    m_Reserved = 0.0;
    m_Max = m_MaxSpeed < 1 ? kNoCeiling : (double)m_MaxSpeed;
    m_bFullFilled = 0;
    m_bFinished = 0;
    for (CRukTcpLLShaper* c = m_Connections.First(); c != nullptr; c = m_Connections.Next(c)) {
        c->m_Available = 0.0;
        c->m_Reserved = 0.0;
        c->m_Max = c->TickCeiling();
        c->m_bFullFilled = 0;
        c->m_bFinished = 0;
    }
    for (L* link = m_Children.First(); link != nullptr; link = m_Children.Next(link))
        link->m_pSelf->ResetShares();
}

namespace {

// Hands `share` to a taker with the given holdings and ceiling; returns what it took and sets
// `full` when that reached the ceiling.
double Take(double& available, double reserved, double ceiling, double share, uint8_t& full)
{
    if (available + share + reserved < ceiling) {
        available += share;
        return share;
    }
    full = 1;
    double taken = ceiling - reserved - available;
    if (taken < 0.0)
        taken = 0.0;
    available = ceiling - reserved;
    return taken;
}

}  // namespace

int CRukTcpShaper::ShareOut()
{
    int changes = 0;
    double amount = m_Available;
    if (amount > kEpsilon) {
        double weights = 0.0;
        for (L* link = m_Children.First(); link != nullptr; link = m_Children.Next(link)) {
            if (!link->m_pSelf->m_bFullFilled)
                weights += link->m_pSelf->m_Weight;
        }
        for (CRukTcpLLShaper* c = m_Connections.First(); c != nullptr; c = m_Connections.Next(c)) {
            if (!c->m_bFullFilled)
                weights += c->m_Weight;
        }
        if (weights > 0.0) {
            for (L* link = m_Children.First(); link != nullptr; link = m_Children.Next(link)) {
                CRukTcpShaper* k = link->m_pSelf;
                if (k->m_bFullFilled)
                    continue;
                double taken =
                    Take(k->m_Available, k->m_Reserved, k->m_Max, amount * k->m_Weight / weights, k->m_bFullFilled);
                changes += k->m_bFullFilled;
                m_Available -= taken;
                m_Reserved += taken;
            }
            for (CRukTcpLLShaper* c = m_Connections.First(); c != nullptr; c = m_Connections.Next(c)) {
                if (c->m_bFullFilled)
                    continue;
                double taken =
                    Take(c->m_Available, c->m_Reserved, c->m_Max, amount * c->m_Weight / weights, c->m_bFullFilled);
                changes += c->m_bFullFilled;
                m_Available -= taken;
                m_Reserved += taken;
            }
        }
    }
    for (L* link = m_Children.First(); link != nullptr; link = m_Children.Next(link))
        changes += link->m_pSelf->ShareOut();
    return changes;
}

int CRukTcpShaper::GiveBack()
{
    int changes = 0;
    if (m_Shaper != nullptr && !m_Shaper->IsRoot() && m_Available > kEpsilon) {
        m_Shaper->m_Available += m_Available;
        m_Shaper->m_Reserved -= m_Available;
        m_Available = 0.0;
        m_bFullFilled = 1;
        m_bFinished = 1;
        ++changes;
    }
    for (L* link = m_Children.First(); link != nullptr; link = m_Children.Next(link))
        changes += link->m_pSelf->GiveBack();
    return changes;
}

void CRukTcpShaper::ConnectionPass(int pass)
{
    for (L* link = m_Children.First(); link != nullptr; link = m_Children.Next(link))
        link->m_pSelf->ConnectionPass(pass);
    for (CRukTcpLLShaper* c = m_Connections.First(); c != nullptr; c = m_Connections.Next(c)) {
        switch (pass) {
        case 3:
        case 5:
            // What the round handed over becomes the connection's holding.
            c->m_Reserved += c->m_Available;
            c->m_Available = 0.0;
            break;
        case 4: {
            // A connection that did not run out of allowance since the last tick needs less than
            // it was given: it keeps twice what it used (at least a tenth of its share) and
            // returns the rest for the next round to give to the connections that ran out.
            if (c->m_bLimited)
                break;
            double keep = 2.0 * c->m_BytesThisTick;
            if (keep < 0.1 * c->m_Reserved)
                keep = 0.1 * c->m_Reserved;
            double rest = c->m_Reserved - keep;
            if (rest > kEpsilon) {
                c->m_Reserved = keep;
                c->m_bFullFilled = 1;
                m_Available += rest;
                m_Reserved -= rest;
            }
            break;
        }
        case 6: {
            // Whole bytes become the allowance of the coming tick; the fraction carries over.
            double total = c->m_Reserved + c->m_Carry;
            double whole = std::floor(total);
            if (whole > 2147483647.0)
                whole = 2147483647.0;
            c->m_Carry = total - whole;
            if (c->m_Carry >= 1.0)
                c->m_Carry = 0.0;
            c->m_Allowance = (int32_t)whole;
            c->m_LastGrant = c->m_Allowance;
            break;
        }
        case 7:
            c->m_bLimited = 0;
            c->m_bFinished = 1;
            break;
        default:
            break;
        }
    }
}

// ---- Bookkeeping ------------------------------------------------------------------------------

void CRukTcpShaper::Bookkeeping(bool secondTick, int32_t second)
{
    if (secondTick && m_pStats[0] != nullptr) {
        // Each ring sums the bytes of its interval and starts again at 0 when it is sampled.
        int64_t bytes = (int64_t)m_BytesThisSecond + m_BytesThisTick;
        for (CRukConnectionInTimeCharacteristics* ring : m_pStats)
            ring->AddToCurrent(bytes);
        CRukConnectionInTimeCharacteristics::PushScales(m_pStats, true);
    }
    m_BytesThisSecond = RukAddClamped(m_BytesThisSecond, m_BytesThisTick);
    if (secondTick) {
        m_BytesLastSecond = m_BytesThisSecond;
        m_BytesThisSecond = 0;
    }
    if (m_Bank < 0) {
        m_Bank = RukAddClamped(m_Bank, m_MaxSpeed);
        if (m_Bank < 0)
            m_Bank = 0;
    } else {
        m_Bank = m_MaxSpeed;
    }
    m_BytesThisTick = 0;

    for (CRukTcpLLShaper* c = m_Connections.First(); c != nullptr; c = m_Connections.Next(c)) {
        c->m_BytesThisSecond = RukAddClamped(c->m_BytesThisSecond, c->m_BytesThisTick);
        if (secondTick) {
            c->m_BytesLastSecond = c->m_BytesThisSecond;
            c->m_BytesThisSecond = 0;
        }
        c->m_BytesThisTick = 0;
        CRukTcpSocket* socket = c->GetOwner();
        if (secondTick && !m_Conditions.IsEmpty() && socket != nullptr && socket->m_LastShaperNotice != second) {
            socket->m_LastShaperNotice = second;
            socket->OnShaperNotice(this);
        }
    }
    for (L* link = m_Children.First(); link != nullptr; link = m_Children.Next(link))
        link->m_pSelf->Bookkeeping(secondTick, second);
}

void CRukTcpShaper::CollectConnections(CRukPtrAE<CRukTcpLLShaper*>& list, uint64_t& count)
{
    for (CRukTcpLLShaper* c = m_Connections.First(); c != nullptr; c = m_Connections.Next(c)) {
        CRukTcpLLShaper*& slot = list.GetAt(count);
        if (&slot == &CRukPtrAE<CRukTcpLLShaper*>::Dummy())
            continue;  // the list could not grow: this connection waits for a later tick
        slot = c;
        ++count;
    }
    for (L* link = m_Children.First(); link != nullptr; link = m_Children.Next(link))
        link->m_pSelf->CollectConnections(list, count);
}
