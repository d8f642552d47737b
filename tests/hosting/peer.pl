#!/usr/bin/perl
# A raw TCP peer for the hosting tests, from a source address of its choice.
#   peer.pl count SOURCE PORT N   opens N connections at once to 127.0.0.1:PORT
#                                 from SOURCE and prints how many were taken
#                                 (a reset counts as refused), holding them a
#                                 second before it ends
#   peer.pl hold SOURCE PORT MAX  connects, sends nothing, and prints the
#                                 seconds until the server closed (MAX if it
#                                 had not by then)
use strict;
use warnings;
use IO::Socket::INET;
use IO::Select;
use Time::HiRes qw(time sleep);

my ($mode, $source, $port, $n) = @ARGV;
my @open;
sub connect_one {
    return IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $port, LocalAddr => $source,
                                 Proto => 'tcp', Timeout => 5);
}
if ($mode eq 'count') {
    for (1 .. $n) {
        my $s = connect_one();
        next unless $s;
        # A refused connection may be reset just after the handshake.
        push @open, $s;
    }
    sleep 0.5;
    my $alive = 0;
    for my $s (@open) {
        my $sel = IO::Select->new($s);
        if ($sel->can_read(0)) {
            my $got = sysread($s, my $buf, 4096);
            $alive++ if defined $got && $got > 0;
        } else {
            $alive++;
        }
    }
    print "$alive\n";
    sleep 1;
} elsif ($mode eq 'hold') {
    my $start = time;
    my $s = connect_one() or die "peer.pl: cannot connect: $!\n";
    my $sel = IO::Select->new($s);
    while (time - $start < $n) {
        if ($sel->can_read(0.2)) {
            my $got = sysread($s, my $buf, 4096);
            last if !defined $got || $got == 0;
        }
    }
    printf "%.0f\n", time - $start;
}
